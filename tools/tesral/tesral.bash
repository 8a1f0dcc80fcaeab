# bash completion for tesral. Target specifiers, application ids and endpoint ids come from
# the bus itself (the one --address names, if given), asked with a short timeout so that a
# missing bus never stalls the shell.

_tesral_ask() {
    local IFS=$'\n'
    "${COMP_WORDS[0]}" ${_tesral_address:+--address "$_tesral_address"} --timeout 1 "$@" \
        2>/dev/null
}

_tesral() {
    local cur prev words cword
    _init_completion || return

    local common='--app-id --address --timeout -v --verbose --help'
    local commands='endpoints send monitor running installed path specifiers launch wait pref'

    # The command is the first word that is not an option or an option's value.
    local i command='' sub='' _tesral_address=''
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --address) _tesral_address=${words[i + 1]} && ((i++)) ;;
            --app-id | --timeout) ((i++)) ;;
            -*) ;;
            *)
                if [[ -z $command ]]; then
                    command=${words[i]}
                elif [[ -z $sub && ($command == send || $command == pref) ]]; then
                    sub=${words[i]}
                fi
                ;;
        esac
    done

    case $prev in
        --app-id | --address | --timeout | --payload | --type | --count)
            return
            ;;
        --payload-file)
            _filedir
            return
            ;;
        --to)
            COMPREPLY=($(compgen -W "$(_tesral_ask endpoints | awk 'NR > 1 { print $1 }')" \
                -- "$cur"))
            return
            ;;
    esac

    local options=$common
    case $command in
        '')
            options+=' --version'
            [[ $cur != -* ]] && options=$commands
            ;;
        endpoints | specifiers) options+=' --json' ;;
        monitor) options+=' --all --type --count --json --xml' ;;
        send)
            case $sub in
                '') [[ $cur != -* ]] && options='host suite' ;;
                host) options+=' --payload --payload-file --stdin' ;;
                suite) options+=' --to --payload --payload-file --stdin' ;;
            esac
            ;;
        pref)
            [[ -z $sub && $cur != -* ]] && options='get set delete'
            [[ $sub == get ]] && options+=' --json'
            ;;
        wait)
            options+=' --json'
            if [[ $cur != -* ]]; then
                COMPREPLY=($(compgen -W "$(_tesral_ask endpoints |
                    awk 'NR > 1 && $NF != "process)" { print $2 }')" -- "$cur"))
                return
            fi
            ;;
        running | installed | path | launch)
            options+=' --json'
            [[ $command == launch ]] && options+=' --focus'
            if [[ $cur != -* ]]; then
                COMPREPLY=($(compgen -W "$(_tesral_ask specifiers)" -- "$cur"))
                return
            fi
            ;;
    esac
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
}
complete -F _tesral tesral
