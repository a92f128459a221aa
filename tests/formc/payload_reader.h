// A reader for the compiled HII resource payload, written apart from the
// compiler so that the tests check the bytes, not the compiler's own view
// of them. Op-code lengths come from the shared op-code table.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "services/efi.h"
#include "services/ifr_opcodes.h"

namespace payload {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw std::runtime_error("cannot read " + Path);
  return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

inline uint16_t U16(const Bytes& B, size_t At) { return uint16_t(B.at(At) | B.at(At + 1) << 8); }
inline uint32_t U32(const Bytes& B, size_t At) { return uint32_t(U16(B, At)) | uint32_t(U16(B, At + 2)) << 16; }
inline uint64_t U64(const Bytes& B, size_t At) { return uint64_t(U32(B, At)) | uint64_t(U32(B, At + 4)) << 32; }
inline EFI_GUID Guid(const Bytes& B, size_t At) {
  EFI_GUID G{};
  G.Data1 = U32(B, At);
  G.Data2 = U16(B, At + 4);
  G.Data3 = U16(B, At + 6);
  for (int I = 0; I < 8; ++I) G.Data4[I] = B.at(At + 8 + I);
  return G;
}

struct Pack {
  size_t Offset = 0;  // from the start of the payload
  uint32_t Length = 0;
  uint16_t Type = 0;
  Bytes Data;  // the whole pack, header included (22 bytes for a closing pack)
};

// Packs from byte 20 on; a string pack with Length 0 is a group's closing
// pack and takes 22 bytes.
inline std::vector<Pack> Packs(const Bytes& Payload) {
  std::vector<Pack> Out;
  size_t At = 20;
  while (At < Payload.size()) {
    Pack P;
    P.Offset = At;
    P.Length = U32(Payload, At);
    P.Type = U16(Payload, At + 4);
    const size_t Size = P.Length == 0 ? 22 : P.Length;
    if (At + Size > Payload.size()) throw std::runtime_error("pack runs past the payload");
    P.Data.assign(Payload.begin() + long(At), Payload.begin() + long(At + Size));
    Out.push_back(std::move(P));
    At += Size;
  }
  return Out;
}

struct Op {
  size_t Offset = 0;  // within the IFR (after the 6-byte pack header)
  uint8_t Number = 0;
  Bytes Data;  // the whole op-code
  uint64_t Field(const char* Name) const {
    const ifr::OpInfo* Info = ifr::FindOp(Number);
    for (uint8_t I = 0; Info && I < Info->FieldCount; ++I) {
      const ifr::Field& F = Info->Fields[I];
      if (std::string(F.Name) != Name) continue;
      uint64_t V = 0;
      for (uint8_t B = 0; B < F.Width && B < 8; ++B) V |= uint64_t(Data.at(F.Offset + B)) << (8 * B);
      return V;
    }
    throw std::runtime_error(std::string("op-code has no field ") + Name);
  }
  bool Has(const char* Name) const {
    const ifr::OpInfo* Info = ifr::FindOp(Number);
    for (uint8_t I = 0; Info && I < Info->FieldCount; ++I)
      if (std::string(Info->Fields[I].Name) == Name) return true;
    return false;
  }
};

// The op-codes of a form pack; each length byte must match the table.
inline std::vector<Op> Ops(const Pack& FormPack) {
  std::vector<Op> Out;
  size_t At = 6;
  while (At < FormPack.Data.size()) {
    Op O;
    O.Offset = At - 6;
    O.Number = FormPack.Data.at(At);
    const uint8_t Length = FormPack.Data.at(At + 1);
    const ifr::OpInfo* Info = ifr::FindOp(O.Number);
    if (!Info) throw std::runtime_error("unknown op-code " + std::to_string(O.Number));
    if (Length < 2 || (!Info->Variable && Length != Info->Length) || (Info->Variable && Length < Info->Length))
      throw std::runtime_error(std::string(Info->Name) + " has length " + std::to_string(Length));
    O.Data.assign(FormPack.Data.begin() + long(At), FormPack.Data.begin() + long(At + Length));
    Out.push_back(std::move(O));
    At += Length;
  }
  if (At != FormPack.Data.size()) throw std::runtime_error("op-codes run past the form pack");
  return Out;
}

// A string pack: header fields and the text of every token.
struct StringPack {
  std::u16string Language;
  std::u16string PrintableName;
  uint32_t Count = 0;
  uint32_t Attributes = 0;
  std::vector<std::u16string> Texts;
  std::vector<uint32_t> Offsets;
};

inline std::u16string TextAt(const Bytes& B, size_t At) {
  std::u16string S;
  while (true) {
    const char16_t C = char16_t(U16(B, At));
    if (C == 0) return S;
    S += C;
    At += 2;
  }
}

inline StringPack Strings(const Pack& P) {
  StringPack S;
  S.Language = TextAt(P.Data, U32(P.Data, 6));
  S.PrintableName = TextAt(P.Data, U32(P.Data, 10));
  S.Count = U32(P.Data, 14);
  S.Attributes = U32(P.Data, 18);
  for (uint32_t I = 0; I < S.Count; ++I) {
    S.Offsets.push_back(U32(P.Data, 22 + 4 * I));
    S.Texts.push_back(TextAt(P.Data, S.Offsets.back()));
  }
  return S;
}

inline std::string Narrow(const std::u16string& S) {
  std::string Out;
  for (char16_t C : S) {
    if (C < 0x80) {
      Out += char(C);
    } else if (C < 0x800) {
      Out += char(0xC0 | (C >> 6));
      Out += char(0x80 | (C & 0x3F));
    } else {
      Out += char(0xE0 | (C >> 12));
      Out += char(0x80 | ((C >> 6) & 0x3F));
      Out += char(0x80 | (C & 0x3F));
    }
  }
  return Out;
}

}  // namespace payload
