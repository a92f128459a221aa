// Processor primitives of the host build: every instruction is forwarded to
// the simulated processor that the loader attaches before it calls the
// entry point. Without an attached processor (or for a hook left null)
// reads return 0 and writes are dropped.
//
// MmioRead receives the access width in bytes: 1, 2 or 4.
#include "services/cpu.h"
#include "services/host_cpu.h"

namespace {
// Copied at attach time, so the loader's record need not outlive the call.
constinit HostCpuHooks gHooks = {};
}  // namespace

extern "C" __attribute__((visibility("default"))) VOID HostCpuAttach(const HostCpuHooks* Hooks) {
  gHooks = Hooks != nullptr ? *Hooks : HostCpuHooks{};
}

VOID Cpuid(UINT32 Leaf, UINT32* Eax, UINT32* Ebx, UINT32* Ecx, UINT32* Edx) {
  UINT32 Out[4] = {0, 0, 0, 0};
  const UINT32 SubLeaf = Ecx != nullptr ? *Ecx : 0;
  if (gHooks.Cpuid != nullptr) gHooks.Cpuid(gHooks.Context, Leaf, SubLeaf, Out);
  if (Eax != nullptr) *Eax = Out[0];
  if (Ebx != nullptr) *Ebx = Out[1];
  if (Ecx != nullptr) *Ecx = Out[2];
  if (Edx != nullptr) *Edx = Out[3];
}

UINT64 ReadMsr(UINT32 Index) {
  return gHooks.ReadMsr != nullptr ? gHooks.ReadMsr(gHooks.Context, Index) : 0;
}

UINT8 IoRead8(UINT16 Port) {
  return gHooks.IoRead8 != nullptr ? gHooks.IoRead8(gHooks.Context, Port) : 0;
}

VOID IoWrite8(UINT16 Port, UINT8 Value) {
  if (gHooks.IoWrite8 != nullptr) gHooks.IoWrite8(gHooks.Context, Port, Value);
}

namespace {
UINT64 MmioRead(UINT64 Address, UINT32 Width) {
  return gHooks.MmioRead != nullptr ? gHooks.MmioRead(gHooks.Context, Address, Width) : 0;
}
}  // namespace

UINT8 MmioRead8(UINT64 Address) { return UINT8(MmioRead(Address, 1)); }
UINT16 MmioRead16(UINT64 Address) { return UINT16(MmioRead(Address, 2)); }
UINT32 MmioRead32(UINT64 Address) { return UINT32(MmioRead(Address, 4)); }
