// Two small forms of protocol location and notification that pages use
// when they only need to know whether an interface is there, or to run a
// function each time one is installed.
#pragma once

#include "services/services.h"

// TRUE when an instance of Guid is installed, also a marker without an
// interface.
inline BOOLEAN ProtocolPresent(const EFI_GUID& Guid) {
  VOID* Interface = nullptr;
  return !IsError(LocateProtocol(Guid, &Interface));
}

// A notify-signal event at TPL_CALLBACK whose Function runs, with no
// context, each time an instance of Guid is installed. The event is never
// closed; the status is returned for callers that examine it.
inline EFI_STATUS WaitForProtocol(const EFI_GUID& Guid, EFI_EVENT_NOTIFY Function) {
  EFI_EVENT Event = nullptr;
  VOID* Registration = nullptr;
  return NotifyOnProtocol(Guid, Function, nullptr, &Event, &Registration);
}
