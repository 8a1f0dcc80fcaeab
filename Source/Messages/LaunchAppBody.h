// The <data> body of the launch request and its answer: target specifier and command line as
// escaped text values, then the focus and result flags. Written by LaunchAppMessage and by the
// router's answer, read by LaunchAppMessage::SetData and by the router. Static and stateless.
#ifndef TESRAL_LAUNCH_APP_BODY_H
#define TESRAL_LAUNCH_APP_BODY_H

#include "OwnedText.h"

namespace orvix {
namespace tesral {
namespace impl {

class XmlSink;

class LaunchAppBody {
public:
    // Null texts count as empty.
    static void Write(XmlSink& sink, const char* targetSpecifier, const char* cmdLine, bool focus,
                      bool result);
    // False, with every output untouched, when the text does not parse or lacks <data>,
    // <targetSpecifier> or <result>. Otherwise all four: a missing <cmdLine> gives an unset
    // command line, a missing <focus> false; a flag is set only by the exact bytes "true".
    static bool Read(const char* text, OwnedText& targetSpecifier, OwnedText& cmdLine, bool& focus,
                     bool& result);
};

}  // namespace impl
}  // namespace tesral
}  // namespace orvix

#endif  // TESRAL_LAUNCH_APP_BODY_H
