// Numbers that the environment gives the launcher (TESRAL_SPIN_US, TESRAL_BACKLOG_BYTES): a
// decimal of digits only. strtoull alone would take "-1" for the largest number, skip leading
// space, and give the largest number for one too large. No state; any thread.
#ifndef ZARN_LAUNCHER_DECIMALTEXT_H
#define ZARN_LAUNCHER_DECIMALTEXT_H

namespace zarn {
namespace launcher {

class DecimalText {
public:
    DecimalText() = delete;

    // The value of a text made only of decimal digits (at least one) that fits; false for
    // anything else (null, empty, a sign, a space, a unit, a number too large).
    static bool Read(const char* text, unsigned long long& value);
};

}  // namespace launcher
}  // namespace zarn

#endif  // ZARN_LAUNCHER_DECIMALTEXT_H
