// The <data> body of the target-specifier list: one escaped <targetSpecifier> value per entry
// inside <result>. Written by GetTargetSpecifiersMessage and by the router's answer, read by
// GetTargetSpecifiersMessage::SetData. Static and stateless; any thread.
#ifndef TESRAL_TARGET_LIST_BODY_H
#define TESRAL_TARGET_LIST_BODY_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvix {
namespace tesral {
namespace impl {

class XmlSink;

class TargetListBody {
public:
    // The entries of a list as their holder keeps them (the message's owned texts, the router's
    // strings), so that both write through the one writer without building a list of pointers.
    // A view: the texts outlive it. No owned text is null.
    class Entries {
    public:
        Entries(const std::unique_ptr<char[]>* texts, uint64_t count)
            : m_texts(texts), m_strings(nullptr), m_count(count) {}
        explicit Entries(const std::vector<std::string>& strings)
            : m_texts(nullptr), m_strings(strings.data()), m_count(strings.size()) {}

        uint64_t Count() const { return m_count; }
        // For an index below Count().
        const char* At(uint64_t index) const {
            return m_texts != nullptr ? m_texts[index].get() : m_strings[index].c_str();
        }

    private:
        const std::unique_ptr<char[]>* m_texts;
        const std::string* m_strings;
        uint64_t m_count;
    };

    static void Write(XmlSink& sink, const Entries& entries);
    // False, with the list untouched, when the text does not parse or lacks <data> or <result>;
    // otherwise the element texts of the <targetSpecifier> children of <result>, in order.
    static bool Read(const char* text, std::vector<std::string>& entries);
};

}  // namespace impl
}  // namespace tesral
}  // namespace orvix

#endif  // TESRAL_TARGET_LIST_BODY_H
