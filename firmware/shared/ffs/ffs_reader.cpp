#include "firmware/shared/ffs/ffs_reader.h"

namespace firmware_file {

namespace {

UINT64 Le(const UINT8* P, size_t Width) {
  UINT64 V = 0;
  for (size_t I = Width; I-- > 0;) V = (V << 8) | P[I];
  return V;
}
size_t Align(size_t N, size_t A) { return (N + A - 1) & ~(A - 1); }

bool Erased(const UINT8* P, size_t N) {
  for (size_t I = 0; I < N; ++I)
    if (P[I] != 0xFF) return false;
  return true;
}

UINT8 Sum(const UINT8* P, size_t N) {
  UINT8 S = 0;
  for (size_t I = 0; I < N; ++I) S = UINT8(S + P[I]);
  return S;
}

}  // namespace

const char* ProblemText(Problem P) {
  switch (P) {
    case Problem::None: return "no problem";
    case Problem::FileHeaderPastImage: return "file header runs past the image";
    case Problem::FileBelowHeader: return "file smaller than its header";
    case Problem::FilePastImage: return "file runs past the image";
    case Problem::SectionHeaderPastFile: return "section header runs past its file";
    case Problem::SectionBelowHeader: return "section smaller than its header";
    case Problem::SectionPastFile: return "section runs past its file";
    case Problem::PaddingNotZero: return "padding between sections is not zero";
    case Problem::ShorterThanHeader: return "shorter than a file header";
    case Problem::SizeNotTheFiles: return "the header's size is not the file's";
    case Problem::HeaderChecksum: return "the header checksum does not hold";
    case Problem::FileChecksum: return "the file checksum does not hold";
    case Problem::FixedChecksum: return "the file checksum is not 0xAA although the data is not checksummed";
  }
  return "?";
}

bool SectionWalk::Next(SectionView* Section) {
  if (Failed != Problem::None || At > Size) return false;
  auto Fail = [this](Problem P) {
    Failed = P;
    return false;
  };
  if (Size - At < kSectionHeaderSize) return Strict && At < Size ? Fail(Problem::SectionHeaderPastFile) : false;
  size_t Length = size_t(Le(Body + At, 3));
  size_t Header = kSectionHeaderSize;
  if (Length == 0xFFFFFF) {
    if (Size - At < kSectionHeader2Size) return Fail(Problem::SectionHeaderPastFile);
    Length = size_t(Le(Body + At + 4, 4));
    Header = kSectionHeader2Size;
  }
  if (Length < Header) return Fail(Problem::SectionBelowHeader);
  if (Length > Size - At) return Fail(Problem::SectionPastFile);
  *Section = SectionView{Body[At + 3], Body + At + Header, Length - Header};
  const size_t End = At + Length;
  const size_t Next = Align(End, 4);
  if (Strict && Next <= Size)
    for (size_t I = End; I < Next; ++I)
      if (Body[I] != 0) {
        At = End;
        return Fail(Problem::PaddingNotZero);
      }
  At = Next;
  return true;
}

bool FileWalk::Next(FileView* File) {
  if (Failed != Problem::None || At >= Size) return false;
  auto Fail = [this](Problem P) {
    Failed = P;
    return false;
  };
  const size_t Left = Size - At;
  const UINT8* H = Image + At;
  if (Left < kFileHeaderSize) return Erased(H, Left) ? false : Fail(Problem::FileHeaderPastImage);
  if (Erased(H, kFileHeaderSize)) return false;
  FileView F;
  __builtin_memcpy(&F.Name, H, sizeof F.Name);
  F.Type = H[18];
  F.Attributes = H[19];
  F.Bytes = H;
  F.HeaderSize = kFileHeaderSize;
  UINT64 Length = Le(H + 20, 3);
  if (F.Attributes & kAttribLargeFile) {
    if (Left < kFileHeader2Size) return Fail(Problem::FileHeaderPastImage);
    Length = Le(H + 24, 8);
    F.HeaderSize = kFileHeader2Size;
  }
  if (Length < F.HeaderSize) return Fail(Problem::FileBelowHeader);
  if (Length > Left) return Fail(Problem::FilePastImage);
  F.Size = size_t(Length);
  *File = F;
  At = Align(At + F.Size, 8);
  return true;
}

bool ReadFile(const UINT8* Image, size_t Size, FileView* File, Problem* Why) {
  FileWalk Walk{Image, Size, 0, Problem::None};
  const bool Found = Walk.Next(File);
  *Why = Found ? Problem::None : (Walk.Failed != Problem::None ? Walk.Failed : Problem::ShorterThanHeader);
  return Found;
}

bool CheckFile(const UINT8* Bytes, size_t Size, Problem* Why, size_t* At) {
  auto Fail = [Why, At](Problem P, size_t Where) {
    *Why = P;
    *At = Where;
    return false;
  };
  if (Size < kFileHeaderSize) return Fail(Problem::ShorterThanHeader, 0);
  const bool Large = Bytes[19] & kAttribLargeFile;
  const size_t Header = Large ? kFileHeader2Size : kFileHeaderSize;
  if (Size < Header) return Fail(Problem::ShorterThanHeader, 0);
  const UINT64 Length = Large ? Le(Bytes + 24, 8) : Le(Bytes + 20, 3);
  if (Length != Size) return Fail(Problem::SizeNotTheFiles, 20);
  if (UINT8(Sum(Bytes, Header) - Bytes[17] - Bytes[23]) != 0) return Fail(Problem::HeaderChecksum, 16);
  const UINT8* Body = Bytes + Header;
  const size_t BodySize = Size - Header;
  if (Bytes[19] & kAttribChecksum) {
    if (UINT8(Sum(Body, BodySize) + Bytes[17]) != 0) return Fail(Problem::FileChecksum, 17);
  } else if (Bytes[17] != kFixedChecksum) {
    return Fail(Problem::FixedChecksum, 17);
  }
  SectionWalk Walk{Body, BodySize, 0, true, Problem::None};
  SectionView Ignored;
  while (Walk.Next(&Ignored)) {
  }
  if (Walk.Failed != Problem::None) return Fail(Walk.Failed, Walk.At);
  *Why = Problem::None;
  return true;
}

bool FindSection(const FileView& File, EFI_SECTION_TYPE Type, size_t Instance, SectionView* Section) {
  SectionWalk Walk{File.Body(), File.BodySize(), 0, false, Problem::None};
  size_t Seen = 0;
  while (Walk.Next(Section))
    if ((Type == kSectionAll || Section->Type == Type) && Seen++ == Instance) return true;
  return false;
}

EFI_STATUS DeliverSection(const UINT8* Data, size_t Size, VOID** Buffer, UINTN* BufferSize,
                          UINT32* AuthenticationStatus, void* (*Allocate)(void* Context, size_t Size),
                          void* Context) {
  EFI_STATUS Status = EFI_SUCCESS;
  if (*Buffer == nullptr) {
    void* Block = Allocate(Context, Size != 0 ? Size : 1);
    if (Block == nullptr) return EFI_OUT_OF_RESOURCES;
    if (Size != 0) __builtin_memcpy(Block, Data, Size);
    *Buffer = Block;
  } else {
    const size_t Copied = Size < *BufferSize ? Size : size_t(*BufferSize);
    if (Copied != 0) __builtin_memcpy(*Buffer, Data, Copied);
    if (Copied < Size) Status = kWarnBufferTooSmall;
  }
  *BufferSize = Size;
  if (AuthenticationStatus != nullptr) *AuthenticationStatus = 0;
  return Status;
}

}  // namespace firmware_file
