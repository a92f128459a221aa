// The answer a key-range callback hands back to the browser: a 17-byte
// block of boot-services pool whose first UCS-2 character is a status
// letter. The block is cleared when it is taken, so a key that writes no
// letter answers with a packet that carries none.
//
//   CHAR16* Answer = NewAnswerPacket(Packet);   // *Packet = the block, or null
//   SetAnswerLetter(Answer, u'D');              // nothing for a null block
#pragma once

#include "services/hii.h"

// Allocates the cleared block and stores its address where Packet points
// (null when the pool has no room). Returns the block as UCS-2 text.
CHAR16* NewAnswerPacket(EFI_HII_CALLBACK_PACKET** Packet);

VOID SetAnswerLetter(CHAR16* Answer, CHAR16 Letter);
