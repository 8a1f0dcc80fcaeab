// The <data> body of an error message: the error text as an escaped value, then the fault, a
// whole <fault> element kept as XML text and written as it is. Written by ErrorMessage and by
// the router's error answers, read by ErrorMessage::SetData. Static and stateless; any thread.
#ifndef TESRAL_ERROR_BODY_H
#define TESRAL_ERROR_BODY_H

#include <string>

#include "OwnedText.h"

namespace orvix {
namespace tesral {
namespace impl {

class XmlSink;

class ErrorBody {
public:
    // Null texts count as empty.
    static void Write(XmlSink& sink, const char* error, const char* fault);
    // The whole body for an error text and a numeric code, the fault being
    // <fault><code>N</code></fault>: the bus's own error answers.
    static std::string WithCode(const std::string& error, int code);
    // The same for a request that failed, naming its type in the fault
    // (<fault><code>N</code><request>TYPE</request></fault>), so that the asker can tell which
    // of its requests it ends.
    static std::string WithCode(const std::string& error, int code, const std::string& request);
    // False, with both outputs untouched, when the text does not parse or lacks <data>, <error>
    // or <fault>; otherwise the error's element text and the fault element printed again.
    static bool Read(const char* text, OwnedText& error, OwnedText& fault);
};

}  // namespace impl
}  // namespace tesral
}  // namespace orvix

#endif  // TESRAL_ERROR_BODY_H
