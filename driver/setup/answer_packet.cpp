#include "setup/answer_packet.h"

#include "services/services.h"

CHAR16* NewAnswerPacket(EFI_HII_CALLBACK_PACKET** Packet) {
  VOID* Block = PoolAllocZero(kAnswerPacketSize);
  *Packet = static_cast<EFI_HII_CALLBACK_PACKET*>(Block);
  return static_cast<CHAR16*>(Block);
}

VOID SetAnswerLetter(CHAR16* Answer, CHAR16 Letter) {
  if (Answer != nullptr) Answer[0] = Letter;
}
