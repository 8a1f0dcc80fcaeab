#include "MessageTypes.h"
#include "TargetQueryMessage.h"

namespace orvix {
namespace tesral {
namespace api {

TESRAL_DEFINE_TARGET_QUERY_MESSAGE(IsAppRunningMessage, impl::IS_APP_RUNNING_TYPE)

}  // namespace api
}  // namespace tesral
}  // namespace orvix
