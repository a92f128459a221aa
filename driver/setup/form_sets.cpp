#include "setup/form_sets.h"

#include "services/guids.h"
#include "setup/dispatch.h"

namespace {

// Every form set's callback record starts out on the item-callback
// dispatcher; the main page's initialiser re-points the main form set.
constinit FormCallbackRecord gFormCallbacks[kSetupFormSetCount] = {
    {{nullptr, nullptr, ItemCallbackDispatch}, 1, 0},  {{nullptr, nullptr, ItemCallbackDispatch}, 2, 0},
    {{nullptr, nullptr, ItemCallbackDispatch}, 4, 0},  {{nullptr, nullptr, ItemCallbackDispatch}, 8, 0},
    {{nullptr, nullptr, ItemCallbackDispatch}, 16, 0}, {{nullptr, nullptr, ItemCallbackDispatch}, 32, 0},
};

}  // namespace

constinit FormSetInfo SetupFormSetInfo[kSetupFormSetCount] = {
    {&kSetupVariableGuid, &gFormCallbacks[0], 1, 0, 0},  {&kSetupVariableGuid, &gFormCallbacks[1], 2, 0, 0},
    {&kSetupVariableGuid, &gFormCallbacks[2], 4, 0, 0},  {&kSetupVariableGuid, &gFormCallbacks[3], 8, 0, 0},
    {&kSetupVariableGuid, &gFormCallbacks[4], 16, 0, 0}, {&kSetupVariableGuid, &gFormCallbacks[5], 32, 0, 0},
};
