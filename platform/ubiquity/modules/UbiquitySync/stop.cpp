// The older document-sync framework's stop function.
#include <ubiquity/ubiquity.h>

extern "C" __attribute__((visibility("default"))) void UBStopUbiquityService() {
    ubiquity::noteServiceStopped();
}
