#include "MessageTypes.h"
#include "TargetQueryMessage.h"

namespace orvix {
namespace tesral {
namespace api {

TESRAL_DEFINE_TARGET_QUERY_MESSAGE(IsAppInstalledMessage, impl::IS_APP_INSTALLED_TYPE)

}  // namespace api
}  // namespace tesral
}  // namespace orvix
