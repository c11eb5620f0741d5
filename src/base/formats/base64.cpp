#include "base/formats/base64.h"

#include <array>
#include <cstring>

namespace quorel::base {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit group, so that one lookup encodes half a quantum.
constexpr std::array<char, 8192> kPairs = [] {
  std::array<char, 8192> pairs{};
  for (std::size_t group = 0; group < 4096; ++group) {
    pairs[2 * group] = kAlphabet[group >> 6];
    pairs[2 * group + 1] = kAlphabet[group & 63];
  }
  return pairs;
}();

// Marks a character outside the alphabet; any table value at or above it is not data.
constexpr std::uint32_t kNotData = 0x01000000;

// Value of a character placed at position `slot` (0-3) of a quantum, or kNotData.
constexpr std::array<std::uint32_t, 256> ValueTable(int slot) {
  std::array<std::uint32_t, 256> table{};
  table.fill(kNotData);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint32_t>(i) << (18 - 6 * slot);
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kSlot0 = ValueTable(0);
constexpr std::array<std::uint32_t, 256> kSlot1 = ValueTable(1);
constexpr std::array<std::uint32_t, 256> kSlot2 = ValueTable(2);
constexpr std::array<std::uint32_t, 256> kSlot3 = ValueTable(3);

void EncodeInto(std::string_view bytes, char* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t full = bytes.size() / 3;
  for (std::size_t i = 0; i < full; ++i, in += 3, out += 4) {
    const std::uint32_t bits = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
    std::memcpy(out, &kPairs[2 * (bits >> 12)], 2);
    std::memcpy(out + 2, &kPairs[2 * (bits & 0xFFF)], 2);
  }
  const std::size_t rest = bytes.size() % 3;
  if (rest == 0) return;
  const std::uint32_t bits = std::uint32_t{in[0]} << 16 | (rest == 2 ? std::uint32_t{in[1]} << 8 : 0);
  out[0] = kAlphabet[bits >> 18];
  out[1] = kAlphabet[(bits >> 12) & 63];
  out[2] = rest == 2 ? kAlphabet[(bits >> 6) & 63] : '=';
  out[3] = '=';
}

std::string IllegalDataMessage(std::size_t position) {
  return "illegal base64 data at input byte " + std::to_string(position);
}

}  // namespace

void Base64Append(std::string& out, std::string_view bytes) {
  const std::size_t old_size = out.size();
  const std::size_t new_size = old_size + Base64EncodedSize(bytes.size());
  // The size is returned as computed: g++ 12 may pass the capacity rather than the size asked for.
  out.resize_and_overwrite(new_size, [&](char* data, std::size_t) {
    EncodeInto(bytes, data + old_size);
    return new_size;
  });
}

Result<std::string> Base64Decode(std::string_view text) {
  Base64Decoder decoder(text.size());
  decoder.Feed(text);
  return std::move(decoder).Finish();
}

Base64Decoder::Base64Decoder(std::size_t expected_chars) { out_.reserve(expected_chars / 4 * 3); }

void Base64Decoder::Feed(std::string_view part) {
  if (error_at_ != kNpos) return;
  const std::size_t old_size = out_.size();
  // Each quantum of four characters gives at most three bytes; a quantum begun in an earlier
  // part may complete here.
  out_.resize_and_overwrite(old_size + part.size() / 4 * 3 + 3, [&](char* data, std::size_t) {
    return static_cast<std::size_t>(DecodeInto(part, data + old_size) - data);
  });
  position_ += part.size();
}

char* Base64Decoder::DecodeInto(std::string_view part, char* out) {
  const auto* begin = reinterpret_cast<const unsigned char*>(part.data());
  const auto* end = begin + part.size();
  const auto* in = begin;
  while (in < end && error_at_ == kNpos) {
    if (collected_ == 0 && pads_wanted_ == 0 && !ended_) {
      // Whole quanta of plain alphabet characters; anything else takes the careful path.
      for (; end - in >= 4; in += 4, out += 3) {
        const std::uint32_t bits = kSlot0[in[0]] | kSlot1[in[1]] | kSlot2[in[2]] | kSlot3[in[3]];
        if (bits >= kNotData) break;
        out[0] = static_cast<char>(bits >> 16);
        out[1] = static_cast<char>(bits >> 8);
        out[2] = static_cast<char>(bits);
      }
      if (in == end) break;
    }
    out = DecodeChar(static_cast<char>(*in), position_ + static_cast<std::size_t>(in - begin), out);
    ++in;
  }
  return out;
}

char* Base64Decoder::DecodeChar(char c, std::size_t position, char* out) {
  if (c == '\r' || c == '\n') return out;
  if (ended_) {
    error_at_ = position;
    return out;
  }
  if (pads_wanted_ > 0) {
    if (c == '=') {
      pads_wanted_ = 0;
      ended_ = true;
    } else {
      error_at_ = position;
    }
    return out;
  }
  if (c == '=') return BeginPadding(position, out);
  const std::uint32_t value = kSlot3[static_cast<unsigned char>(c)];
  if (value >= kNotData) {
    error_at_ = position;
    return out;
  }
  quantum_ = quantum_ << 6 | value;
  if (++collected_ < 4) return out;
  out[0] = static_cast<char>(quantum_ >> 16);
  out[1] = static_cast<char>(quantum_ >> 8);
  out[2] = static_cast<char>(quantum_);
  quantum_ = 0;
  collected_ = 0;
  return out + 3;
}

// "xx==" and "xxx=" end the text; the unused low bits of the last character are dropped.
char* Base64Decoder::BeginPadding(std::size_t position, char* out) {
  if (collected_ < 2) {
    error_at_ = position;
    return out;
  }
  if (collected_ == 2) {
    *out++ = static_cast<char>(quantum_ >> 4);
    pads_wanted_ = 1;
  } else {
    *out++ = static_cast<char>(quantum_ >> 10);
    *out++ = static_cast<char>(quantum_ >> 2);
    ended_ = true;
  }
  quantum_ = 0;
  collected_ = 0;
  return out;
}

Result<std::string> Base64Decoder::Finish() && {
  if (error_at_ != kNpos) return Fail(IllegalDataMessage(error_at_));
  if (collected_ != 0 || pads_wanted_ != 0) return Fail(IllegalDataMessage(position_));
  return std::move(out_);
}

}  // namespace quorel::base
