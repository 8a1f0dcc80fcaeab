#include "XmlScan.h"

#include <cstring>
#include <rapidxml/rapidxml.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The measure of a text made of plain markup only, sixty-four bytes at a time, without a test per
// byte: a mask per block says where its "<", ">", "/" and other markup bytes stand, and the
// tags, their kinds and the nesting follow from the masks with a few word operations. Plain
// means that "<" and ">" alternate, so each tag runs from a "<" to the next ">", and that no tag
// holds "=", "!" or "?": then there are no attributes (an attribute's "=" stands in its tag
// before its value, whatever the value holds), comments, CDATA, declarations or processing
// instructions, whose contents would not be markup; a quote in such a tag is part of a name. A tag
// that starts with "</" closes an element, one whose ">" follows a "/" is an empty element, any
// other opens one. That is the walk's reading of such a text wherever the parser accepts it; where
// the parser refuses a tag (as "<a b>" or "< a>"), the measure may count that tag and go on past
// it, which only ever measures more than the parser builds before it gives up. Any other text is
// left to the walk.
class QuickMeasure {
public:
    // Within both limits, beyond one, or not plain markup (then nothing is decided).
    enum Outcome { WITHIN, BEYOND, UNSURE };

    // With `deepest`, the result holds the deepest nesting; else only whether it passes
    // maxDepth is known, which takes fewer steps.
    QuickMeasure(uint64_t maxDepth, uint64_t maxNodes, bool deepest)
        : m_maxDepth(maxDepth), m_maxNodes(maxNodes), m_deepest(deepest) {}

    Outcome Run(const char* text, std::size_t length) {
        for (std::size_t at = 0; at < length; at += BLOCK) {
            const std::size_t valid = length - at < BLOCK ? length - at : BLOCK;
            // A block reads one byte past its end: the next block's first byte, or the
            // terminator. The last, shorter block is read from a copy.
            const char* block = text + at;
            char copy[BLOCK + 1];
            if (valid < BLOCK) {
                std::memset(copy, 0, sizeof copy);
                std::memcpy(copy, block, valid);
                block = copy;
            }
            const Outcome outcome = Block(Classify(block, valid));
            if (outcome != WITHIN) {
                return outcome;
            }
        }
        return WITHIN;
    }

    const XmlScan::Shape& Result() const { return m_shape; }

private:
    static const std::size_t BLOCK = 64;

    // Bit i of each mask stands for byte i of the block.
    struct Masks {
        uint64_t open = 0;        // "<"
        uint64_t close = 0;       // ">"
        uint64_t slash = 0;       // "/"
        uint64_t special = 0;     // "=", "!" or "?"
        bool slashAfter = false;  // the byte after the block
    };

    static Masks Classify(const char* block, std::size_t valid) {
        Masks m;
#if defined(__SSE2__)
        Classify16(block, 0, m);
        Classify16(block, 16, m);
        Classify16(block, 32, m);
        Classify16(block, 48, m);
#else
        for (std::size_t i = 0; i < BLOCK; ++i) {
            const char c = block[i];
            const uint64_t bit = uint64_t{1} << i;
            m.open |= c == '<' ? bit : 0;
            m.close |= c == '>' ? bit : 0;
            m.slash |= c == '/' ? bit : 0;
            m.special |= c == '=' || c == '!' || c == '?' ? bit : 0;
        }
#endif
        // Bytes past the end of the text (the terminator and what a copy holds after it) count
        // as nothing.
        const uint64_t inText = valid == BLOCK ? ~uint64_t{0} : (uint64_t{1} << valid) - 1;
        m.open &= inText;
        m.close &= inText;
        m.slash &= inText;
        m.special &= inText;
        m.slashAfter = block[BLOCK] == '/';
        return m;
    }

#if defined(__SSE2__)
    static void Classify16(const char* block, std::size_t i, Masks& m) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
        m.open |= Bits(bytes, '<') << i;
        m.close |= Bits(bytes, '>') << i;
        m.slash |= Bits(bytes, '/') << i;
        // "=" and "?" are the only bytes that read as "?" with their second bit set.
        const __m128i special =
            _mm_or_si128(Is(bytes, '!'), Is(_mm_or_si128(bytes, _mm_set1_epi8(2)), '?'));
        m.special |= Mask(special) << i;
    }
    static __m128i Is(__m128i bytes, char c) {
        return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c));
    }
    static uint64_t Mask(__m128i matches) {
        return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(matches)));
    }
    static uint64_t Bits(__m128i bytes, char c) {
        return Mask(Is(bytes, c));
    }
#endif

    // Bit i set when an odd number of the bits 0..i of x are.
    static uint64_t PrefixParity(uint64_t x) {
        x ^= x << 1;
        x ^= x << 2;
        x ^= x << 4;
        x ^= x << 8;
        x ^= x << 16;
        x ^= x << 32;
        return x;
    }

    // The number of bits set, in a few word operations (the processor's own count is not in
    // the baseline instruction set, and the library call costs more).
    static uint64_t Count(uint64_t x) {
        x = x - ((x >> 1) & 0x5555555555555555u);
        x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
        x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
        return (x * 0x0101010101010101u) >> 56;
    }

    Outcome Block(const Masks& m) {
        // Most blocks of a body are only text (a base64 payload holds "/" but no tag): inside
        // or outside a tag as before, nothing counted, only a trailing "/" to remember.
        if ((m.open | m.close | m.special) == 0) {
            m_slashBefore = (m.slash >> 63) != 0;
            return WITHIN;
        }
        // The bytes inside tags, from each "<" up to its ">": with "<" and ">" alternating,
        // the parity of the markers so far, turned over when a tag runs on from the block
        // before.
        const uint64_t inside = PrefixParity(m.open | m.close) ^ (m_inTag ? ~uint64_t{0} : 0);
        if ((m.open & ~inside) != 0 || (m.close & inside) != 0 || (m.special & inside) != 0) {
            return UNSURE;
        }
        const uint64_t closing = m.open & ((m.slash >> 1) | (uint64_t{m.slashAfter} << 63));
        const uint64_t empty = m.close & ((m.slash << 1) | uint64_t{m_slashBefore});
        // The ">" of each closing tag: adding one at the first byte of a run of inside bytes
        // carries through the run to the ">" just after it. A closing tag that runs on from the
        // block before starts at bit 0.
        const uint64_t closingFirst = closing | (m_inTag && m_inClosingTag ? 1 : 0);
        const uint64_t closingEnds = ((inside + closingFirst) ^ inside) & m.close;
        // Elements are counted at the end of their tags, as the walk counts them: by then the
        // whole tag is known to be plain.
        const uint64_t elements = m.close & ~closingEnds;
        const uint64_t opening = elements & ~empty;
        const uint64_t emptied = elements & empty;
        const uint64_t opened = Count(opening);

        m_shape.nodes += opened + (emptied != 0 ? Count(emptied) : 0);
        if (m_shape.nodes > m_maxNodes) {
            return BEYOND;
        }
        // The nesting, in text order: one level more at the ">" of each opening tag, one
        // less (down to none) at each closing tag. Only a block that could reach deeper than
        // what matters (the deepest so far, or the limit) needs the order.
        const uint64_t closed = Count(closing);
        const uint64_t bound = m_deepest ? m_shape.depth : m_maxDepth;
        if (closed <= m_depth && m_depth + opened <= bound) {
            m_depth = m_depth + opened - closed;
        } else {
            for (uint64_t events = opening | closing; events != 0; events &= events - 1) {
                const uint64_t event = events & (~events + 1);
                if ((opening & event) != 0) {
                    ++m_depth;
                    if (m_depth > m_shape.depth) {
                        m_shape.depth = m_depth;
                    }
                    if (m_depth > m_maxDepth) {
                        return BEYOND;
                    }
                } else if (m_depth > 0) {
                    --m_depth;
                }
            }
        }

        m_inTag = (inside >> 63) != 0;
        if (m.open != 0) {
            // Only matters when a tag runs on, and then the last "<" starts it.
            const int last = 63 - __builtin_clzll(m.open);
            m_inClosingTag = ((closing >> last) & 1) != 0;
        }
        m_slashBefore = (m.slash >> 63) != 0;
        return WITHIN;
    }

    uint64_t m_maxDepth;
    uint64_t m_maxNodes;
    bool m_deepest;
    uint64_t m_depth = 0;
    XmlScan::Shape m_shape;
    bool m_inTag = false;         // a tag runs on into the next block
    bool m_inClosingTag = false;  // and it is a closing tag
    bool m_slashBefore = false;   // the last byte of the block is "/"
};

}  // namespace

XmlScan::Shape XmlScan::Measure(const char* text) {
    QuickMeasure quick(UINT64_MAX, UINT64_MAX, true);
    if (quick.Run(text, std::strlen(text)) == QuickMeasure::WITHIN) {
        return quick.Result();
    }
    Measurer measurer(UINT64_MAX, UINT64_MAX);
    Walk(text, measurer);
    return measurer.Result();
}

bool XmlScan::Prepare(char* text, std::size_t length, uint64_t maxDepth, uint64_t maxNodes) {
    // Most texts hold no character reference at all: then there is nothing to rewrite, and the
    // text is only measured; the texts that the library writes are plain markup, measured a
    // block at a time, and the walk measures every other.
    if (std::strstr(text, "&#") == nullptr) {
        QuickMeasure quick(maxDepth, maxNodes, false);
        const QuickMeasure::Outcome outcome = quick.Run(text, length);
        if (outcome != QuickMeasure::UNSURE) {
            return outcome == QuickMeasure::WITHIN;
        }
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
