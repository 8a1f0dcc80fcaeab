#include "XmlScan.h"

#include <cstring>
#include <rapidxml/rapidxml.hpp>

namespace orvix {
namespace tesral {
namespace impl {

namespace {

using CharacterClasses = rapidxml::internal::lookup_tables<0>;

bool IsWhitespace(char c) {
    return CharacterClasses::lookup_whitespace[static_cast<unsigned char>(c)] != 0;
}
bool IsNodeNameCharacter(char c) {
    return CharacterClasses::lookup_node_name[static_cast<unsigned char>(c)] != 0;
}
bool IsAttributeNameCharacter(char c) {
    return CharacterClasses::lookup_attribute_name[static_cast<unsigned char>(c)] != 0;
}
const char* SkipWhitespace(const char* p) {
    while (IsWhitespace(*p)) {
        ++p;
    }
    return p;
}

// Most runs between markup are short (names, ids, flags), where a call into the C library costs
// more than the bytes it looks at; so the first bytes are looked at here, and only a long run
// (a payload) goes to the library's vector search.
const std::size_t SHORT_RUN = 32;

// Whether the search for `c` stops at `*p`: `c` itself or the end of the text.
bool StopsAt(const char* p, char c, const char*& found) {
    if (*p == c) {
        found = p;
        return true;
    }
    if (*p == '\0') {
        found = nullptr;
        return true;
    }
    return false;
}

// The first `c` at or after p, or null when the text ends first. Four bytes are looked at per
// round, so the count of bytes looked at is tested a quarter as often; a byte is read only once
// every byte before it is known not to end the text.
const char* FindChar(const char* p, char c) {
    const char* found = nullptr;
    for (std::size_t i = 0; i < SHORT_RUN; i += 4, p += 4) {
        if (StopsAt(p, c, found) || StopsAt(p + 1, c, found) || StopsAt(p + 2, c, found) ||
            StopsAt(p + 3, c, found)) {
            return found;
        }
    }
    return std::strchr(p, c);
}

// The first `c` in [p, end), or null.
const char* FindChar(const char* p, const char* end, char c) {
    const char* shortEnd = static_cast<std::size_t>(end - p) > SHORT_RUN ? p + SHORT_RUN : end;
    for (; p < shortEnd; ++p) {
        if (*p == c) {
            return p;
        }
    }
    return p == end
               ? nullptr
               : static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(end - p)));
}

// The walk. The visitor sees, in text order:
// - Text(begin, end): a run of character data or an attribute value, where the parser decodes
//   references;
// - Attribute(): one attribute;
// - Open(after) / SelfClosed(after) / Close(after): a start tag, an empty-element tag, a closing
//   tag, with the position just after it.
// Each of the last four returns false to stop the walk.
template <typename Visitor>
void Walk(const char* text, Visitor& visitor) {
    const char* p = text;
    for (;;) {
        // Character data and white space, at any level, run up to the next "<".
        const char* run = p;
        p = FindChar(p, '<');
        if (p == nullptr) {
            visitor.Text(run, run + std::strlen(run));
            return;
        }
        if (p != run) {
            visitor.Text(run, p);
        }
        ++p;
        if (*p == '/') {
            // A closing tag is mostly its name, whose characters cannot end it: skipped with one
            // test a byte before the search for its ">".
            ++p;
            while (IsNodeNameCharacter(*p)) {
                ++p;
            }
            p = FindChar(p, '>');
            if (p == nullptr) {
                return;
            }
            ++p;
            if (!visitor.Close(p)) {
                return;
            }
        } else if (*p == '?') {
            // Declaration or processing instruction: up to "?>", searched after the "?".
            p = std::strstr(p + 1, "?>");
            if (p == nullptr) {
                return;
            }
            p += 2;
        } else if (*p == '!') {
            if (p[1] == '-' && p[2] == '-') {
                p = std::strstr(p + 3, "-->");
                if (p == nullptr) {
                    return;
                }
                p += 3;
            } else if (std::strncmp(p + 1, "[CDATA[", 7) == 0) {
                p = std::strstr(p + 8, "]]>");
                if (p == nullptr) {
                    return;
                }
                p += 3;
            } else if (std::strncmp(p + 1, "DOCTYPE", 7) == 0 && IsWhitespace(p[8])) {
                p += 9;
                while (*p != '>') {
                    if (*p == '\0') {
                        return;
                    }
                    if (*p == '[') {
                        ++p;
                        uint64_t brackets = 1;
                        while (brackets > 0) {
                            if (*p == '\0') {
                                return;
                            }
                            if (*p == '[') {
                                ++brackets;
                            } else if (*p == ']') {
                                --brackets;
                            }
                            ++p;
                        }
                    } else {
                        ++p;
                    }
                }
                ++p;
            } else {
                p = FindChar(p + 1, '>');
                if (p == nullptr) {
                    return;
                }
                ++p;
            }
        } else {
            // An element: its name, then attributes whose quoted values may hold anything but
            // their own quote, then ">" (open) or "/>" (self-closed).
            const char* name = p;
            while (IsNodeNameCharacter(*p)) {
                ++p;
            }
            if (p == name) {
                return;
            }
            p = SkipWhitespace(p);
            while (IsAttributeNameCharacter(*p)) {
                while (IsAttributeNameCharacter(*p)) {
                    ++p;
                }
                p = SkipWhitespace(p);
                if (*p != '=') {
                    return;
                }
                p = SkipWhitespace(p + 1);
                const char quote = *p;
                if (quote != '\'' && quote != '"') {
                    return;
                }
                const char* value = p + 1;
                p = FindChar(value, quote);
                if (p == nullptr) {
                    return;
                }
                visitor.Text(value, p);
                if (!visitor.Attribute()) {
                    return;
                }
                p = SkipWhitespace(p + 1);
            }
            if (*p == '>') {
                ++p;
                if (!visitor.Open(p)) {
                    return;
                }
            } else if (*p == '/' && p[1] == '>') {
                p += 2;
                if (!visitor.SelfClosed(p)) {
                    return;
                }
            } else {
                return;
            }
        }
    }
}

// Depth and node count, with limits that stop the walk once passed.
class Measurer {
public:
    Measurer(uint64_t maxDepth, uint64_t maxNodes) : m_maxDepth(maxDepth), m_maxNodes(maxNodes) {}

    void Text(const char*, const char*) {}
    bool Attribute() { return Count(); }
    bool Open(const char*) {
        ++m_depth;
        if (m_depth > m_shape.depth) {
            m_shape.depth = m_depth;
        }
        return Count() && m_depth <= m_maxDepth;
    }
    // An empty element opens no level: the parser does not recurse for it.
    bool SelfClosed(const char*) { return Count(); }
    bool Close(const char*) {
        if (m_depth > 0) {
            --m_depth;
        }
        return true;
    }

    const XmlScan::Shape& Result() const { return m_shape; }
    bool WithinLimits() const { return m_shape.depth <= m_maxDepth && m_shape.nodes <= m_maxNodes; }

private:
    bool Count() { return ++m_shape.nodes <= m_maxNodes; }

    uint64_t m_maxDepth;
    uint64_t m_maxNodes;
    uint64_t m_depth = 0;
    XmlScan::Shape m_shape;
};

// The parser's reading of "&#...;" at `p`: its code (wrapping around as the parser's does) and
// the position after the ";", or null when there is no ";" (the parser then fails anyway).
const char* ReadCharacterReference(const char* p, unsigned long& code) {
    code = 0;
    const unsigned long base = p[2] == 'x' ? 16 : 10;
    p += base == 16 ? 3 : 2;
    for (;;) {
        const unsigned char digit = CharacterClasses::lookup_digits[static_cast<unsigned char>(*p)];
        if (digit == 0xFF) {
            break;
        }
        code = code * base + digit;
        ++p;
    }
    return *p == ';' ? p + 1 : nullptr;
}

// Measures, and compacts the text while it rewrites references to NUL. Everything before
// m_pending has been moved to m_write; the walk only ever reads ahead of m_pending.
class Preparer : public Measurer {
public:
    Preparer(char* text, uint64_t maxDepth, uint64_t maxNodes)
        : Measurer(maxDepth, maxNodes), m_write(text), m_pending(text) {}

    void Text(const char* begin, const char* end) {
        const char* p = begin;
        while ((p = FindChar(p, end, '&')) != nullptr) {
            if (p[1] != '#') {
                ++p;
                continue;
            }
            unsigned long code = 0;
            const char* after = ReadCharacterReference(p, code);
            if (after == nullptr || code != 0) {
                ++p;
                continue;
            }
            char* at = const_cast<char*>(p);
            Move(at);
            std::memcpy(m_write, REPLACEMENT, sizeof REPLACEMENT);
            m_write += sizeof REPLACEMENT;
            m_pending = const_cast<char*>(after);
            p = after;
        }
    }

    // Moves the rest of the text, terminator included.
    void Finish() {
        if (m_write != m_pending) {
            char* end = m_pending + std::strlen(m_pending);
            Move(end);
            *m_write = '\0';
        }
    }

private:
    static constexpr char REPLACEMENT[3] = {'\xEF', '\xBF', '\xBD'};

    void Move(char* upTo) {
        const std::size_t length = static_cast<std::size_t>(upTo - m_pending);
        if (m_write != m_pending) {
            std::memmove(m_write, m_pending, length);
        }
        m_write += length;
        m_pending = upTo;
    }

    char* m_write;
    char* m_pending;
};

class EndFinder {
public:
    void Text(const char*, const char*) {}
    bool Attribute() { return true; }
    bool Open(const char*) {
        ++m_depth;
        return true;
    }
    bool SelfClosed(const char* after) { return m_depth > 0 || Found(after); }
    bool Close(const char* after) {
        if (m_depth > 0) {
            --m_depth;
        }
        return m_depth > 0 || Found(after);
    }

    const char* Result() const { return m_end; }

private:
    bool Found(const char* after) {
        m_end = after;
        return false;
    }

    uint64_t m_depth = 0;
    const char* m_end = nullptr;
};

}  // namespace

XmlScan::Shape XmlScan::Measure(const char* text) {
    Measurer measurer(UINT64_MAX, UINT64_MAX);
    Walk(text, measurer);
    return measurer.Result();
}

bool XmlScan::Prepare(char* text, uint64_t maxDepth, uint64_t maxNodes) {
    // Most texts hold no character reference at all: then there is nothing to rewrite, and the
    // walk only measures.
    if (std::strstr(text, "&#") == nullptr) {
        Measurer measurer(maxDepth, maxNodes);
        Walk(text, measurer);
        return measurer.WithinLimits();
    }
    Preparer preparer(text, maxDepth, maxNodes);
    Walk(text, preparer);
    if (!preparer.WithinLimits()) {
        return false;
    }
    preparer.Finish();
    return true;
}

const char* XmlScan::ElementEnd(const char* element) {
    EndFinder finder;
    Walk(element, finder);
    return finder.Result();
}

}  // namespace impl
}  // namespace tesral
}  // namespace orvix
