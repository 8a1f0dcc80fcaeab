// The <data> body of the target-specifier list: one escaped <targetSpecifier> value per entry
// inside <result>. Written by GetTargetSpecifiersMessage and by the router's answer, read by
// GetTargetSpecifiersMessage::SetData. Static and stateless; any thread.
#ifndef TESRAL_TARGET_LIST_BODY_H
#define TESRAL_TARGET_LIST_BODY_H

#include <cstdint>
#include <string>
#include <vector>

namespace orvix {
namespace tesral {
namespace impl {

class XmlSink;

class TargetListBody {
public:
    // `count` entries, none null.
    static void Write(XmlSink& sink, const char* const* entries, uint64_t count);
    // False, with the list untouched, when the text does not parse or lacks <data> or <result>;
    // otherwise the element texts of the <targetSpecifier> children of <result>, in order.
    static bool Read(const char* text, std::vector<std::string>& entries);
};

}  // namespace impl
}  // namespace tesral
}  // namespace orvix

#endif  // TESRAL_TARGET_LIST_BODY_H
