#include "platform/wmf/packetgate.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/wmf/asflayout.h"

namespace wmf {

int CPacketGate::Read(uint8_t* buffer, int size) {
  if (size <= 0) return 0;
  for (;;) {
    if (served_ < ready_) {
      const size_t n = std::min(ready_ - served_, static_cast<size_t>(size));
      std::memcpy(buffer, staged_.data() + served_, n);
      served_ += n;
      return static_cast<int>(n);
    }
    if (stage_ == Stage::kPassThrough) return source_(buffer, size);
    if (need_ == 0 || have_ == need_) {
      // Start on the next unit.
      ready_ = served_ = have_ = 0;
      need_ = stage_ == Stage::kHeaderHead ? kAsfHeaderHeadSize : layout_.packetSize;
      try {
        if (staged_.size() < need_) staged_.resize(need_);
      } catch (const std::bad_alloc&) {
        stage_ = Stage::kPassThrough;
        continue;
      }
    }
    int result = 0;
    if (!Fill(&result)) {
      // A header that the input ends inside was no header.
      if (result < 0 && restarting_) {
        GiveUpRestart();
        continue;
      }
      return result;
    }
    Judge();
  }
}

bool CPacketGate::Fill(int* result) {
  if (!carry_.empty() && have_ < need_) {
    const size_t n = std::min(carry_.size(), need_ - have_);
    std::memcpy(staged_.data() + have_, carry_.data(), n);
    carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(n));
    have_ += n;
  }
  while (have_ < need_) {
    const int got = source_(staged_.data() + have_, static_cast<int>(need_ - have_));
    if (got <= 0) {
      *result = got;
      return false;
    }
    have_ += std::min(static_cast<size_t>(got), need_ - have_);
  }
  return true;
}

void CPacketGate::Judge() {
  switch (stage_) {
    case Stage::kHeaderHead: {
      const uint64_t headerSize = AsfHeaderObjectSize(staged_.data());
      if (restarting_ && (headerSize == 0 || headerSize + kAsfDataHeadSize > kMaxRestartHeaderSize)) {
        GiveUpRestart();
        return;
      }
      if (headerSize == 0) break;
      try {
        staged_.resize(static_cast<size_t>(headerSize) + kAsfDataHeadSize);
      } catch (const std::bad_alloc&) {
        break;
      }
      need_ = staged_.size();
      stage_ = Stage::kHeader;
      return;  // read the rest of the header
    }
    case Stage::kHeader:
      if (restarting_) {
        // The demuxer keeps its header; the packets after this one follow
        // its layout. A header that does not read as one was no header.
        AsfLayout next;
        if (!ReadAsfLayout(staged_.data(), need_, &next)) {
          GiveUpRestart();
          return;
        }
        restarting_ = false;
        layout_ = next;
        stage_ = Stage::kPackets;
        return;
      }
      if (!ReadAsfLayout(staged_.data(), need_, &layout_)) break;
      stage_ = Stage::kPackets;
      ready_ = need_;
      return;
    case Stage::kPackets:
      if (IsSoundAsfPacket(staged_.data(), need_, layout_)) {
        ready_ = need_;
      } else {
        ++dropped_;  // the next packet is read at once
        Realign();
      }
      return;
    case Stage::kPassThrough:
      return;
  }
  // Not a stream this gate understands: what was staged goes on unchanged,
  // and so does everything after it.
  stage_ = Stage::kPassThrough;
  ready_ = have_;
}

void CPacketGate::Realign() {
  const size_t at = FindAsfHeaderObject(staged_.data(), need_);
  if (at == need_) return;
  try {
    carry_.insert(carry_.begin(), staged_.begin() + static_cast<std::ptrdiff_t>(at),
                  staged_.begin() + static_cast<std::ptrdiff_t>(need_));
  } catch (const std::bad_alloc&) {
    return;
  }
  restarting_ = true;
  carried_ = need_ - at;
  stage_ = Stage::kHeaderHead;
  have_ = need_ = 0;  // the next unit starts with the carried bytes
}

void CPacketGate::GiveUpRestart() {
  // What was taken since the header seemed to begin is staged_[0, have_)
  // and then carry_; its first carried_ bytes are the dropped packet's.
  // The rest goes back to be read again as packets of the old layout.
  if (have_ >= carried_) {
    carry_.insert(carry_.begin(), staged_.begin() + static_cast<std::ptrdiff_t>(carried_),
                  staged_.begin() + static_cast<std::ptrdiff_t>(have_));
  } else {
    carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(carried_ - have_));
  }
  restarting_ = false;
  carried_ = 0;
  stage_ = Stage::kPackets;
  have_ = need_ = 0;
}

}  // namespace wmf
