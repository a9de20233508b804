/*
 * Implements the four built-in contracts as objects without state of their own, found by address
 * and run in place of bytecode. PrecompiledContractAt picks one or returns null, and
 * RunPrecompiledContract charges its price before running it, so work that is not paid for never
 * starts. Prices depend on the input's length alone. Bad signature data is not an error here: it
 * gives empty output, and the call still succeeds.
 */
#include "tarncore/core/vm/contracts.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "support/big_int.h"
#include "tarncore/core/vm/contract.h"
#include "tarncore/core/vm/errors.h"
#include "tarncore/crypto/crypto.h"
#include "support/panic.h"
#include "tarncore/log/logger.h"

namespace tarncore::core::vm {
namespace {

// Rounds up to whole 32-byte words: 33 bytes count as 2, so Sha256 charges 60 + 12 * 2 = 84. Empty
// input counts as 0 and pays the base price alone.
uint64_t Words(std::span<const uint8_t> input) { return (input.size() + 31) / 32; }

class Ecrecover final : public PrecompiledContract {
 public:
  uint64_t RequiredGas(std::span<const uint8_t>) const override { return 3000; }
  support::Result<std::vector<uint8_t>> Run(std::span<const uint8_t> input) const override {
    // Zero-filled, so short input reads as if padded with zeros; bytes past 128 are ignored.
    std::array<uint8_t, 128> in{};
    // copy_n, not memcpy: an empty input may have a null data pointer.
    std::copy_n(input.begin(), std::min<size_t>(input.size(), in.size()), in.begin());
    // 27 and 28 become 0 and 1. Smaller bytes wrap around (0 gives 229) and are left to the
    // validation below.
    const uint8_t v = static_cast<uint8_t>(in[63] - 27);
    const auto r = support::BigInt::FromBytes(std::span<const uint8_t>(in).subspan(64, 32));
    const auto s = support::BigInt::FromBytes(std::span<const uint8_t>(in).subspan(96, 32));
    // v fills a whole word, bytes 32 to 63, but only its last byte is read above, so the other 31
    // must be zero.
    const bool padding_clean = std::all_of(in.begin() + 32, in.begin() + 63, [](uint8_t b) { return b == 0; });
    if (!padding_clean || !crypto::ValidateSignatureValues(v, r, s, false)) {
      log::Trace("ECRECOVER error: v, r or s value invalid");
      return std::vector<uint8_t>{};
    }
    std::array<uint8_t, 65> sig;
    std::memcpy(sig.data(), in.data() + 64, 64);
    sig[64] = v;
    auto pub = crypto::Ecrecover(std::span<const uint8_t>(in).first(32), sig);
    if (!pub) {
      log::Trace("ECRECOVER failed", "err", pub.error());
      return std::vector<uint8_t>{};
    }
    // Skips the key's leading format byte; the address is the last 20 bytes of the hash, placed
    // after 12 zero bytes.
    const auto digest = crypto::Keccak256(std::span<const uint8_t>(*pub).subspan(1));
    std::vector<uint8_t> out(32, 0);
    std::memcpy(out.data() + 12, digest.data() + 12, 20);
    return out;
  }
};

// Digest of the whole input through an OpenSSL message digest, left-padded
// with zeros to 32 bytes.
std::vector<uint8_t> Digest(const EVP_MD* md, std::span<const uint8_t> input) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The length check also keeps the offset 32 - len below from wrapping.
  if (EVP_Digest(input.data(), input.size(), digest, &len, md, nullptr) != 1 || len > 32)
    support::Panic("precompiled digest unavailable in this OpenSSL");
  std::vector<uint8_t> out(32, 0);
  // A 20-byte RIPEMD-160 digest starts at offset 12, a SHA-256 digest at 0.
  std::memcpy(out.data() + 32 - len, digest, len);
  return out;
}

class Sha256 final : public PrecompiledContract {
 public:
  uint64_t RequiredGas(std::span<const uint8_t> input) const override { return 60 + 12 * Words(input); }
  support::Result<std::vector<uint8_t>> Run(std::span<const uint8_t> input) const override {
    return Digest(EVP_sha256(), input);
  }
};

class Ripemd160 final : public PrecompiledContract {
 public:
  uint64_t RequiredGas(std::span<const uint8_t> input) const override { return 600 + 120 * Words(input); }
  support::Result<std::vector<uint8_t>> Run(std::span<const uint8_t> input) const override {
    return Digest(EVP_ripemd160(), input);
  }
};

class DataCopy final : public PrecompiledContract {
 public:
  uint64_t RequiredGas(std::span<const uint8_t> input) const override { return 15 + 3 * Words(input); }
  support::Result<std::vector<uint8_t>> Run(std::span<const uint8_t> input) const override {
    return std::vector<uint8_t>(input.begin(), input.end());
  }
};

common::Address PrecompileAddress(uint8_t n) {
  common::Address a;
  a[19] = n;
  return a;
}

}  // namespace

const std::unordered_map<common::Address, const PrecompiledContract*>& PrecompiledContracts() {
  // Function-local statics live until the program ends, so the pointers in the map stay valid for
  // callers that keep them.
  static const Ecrecover ecrecover;
  static const Sha256 sha256;
  static const Ripemd160 ripemd160;
  static const DataCopy data_copy;
  static const std::unordered_map<common::Address, const PrecompiledContract*> contracts = {
      {PrecompileAddress(1), &ecrecover},
      {PrecompileAddress(2), &sha256},
      {PrecompileAddress(3), &ripemd160},
      {PrecompileAddress(4), &data_copy},
  };
  return contracts;
}

const PrecompiledContract* PrecompiledContractAt(const common::Address& addr) {
  // Cheap test first: every precompiled address is 19 zero bytes and 1..4.
  if (addr[19] == 0 || addr[19] > 4) return nullptr;
  for (int i = 0; i < 19; ++i)
    if (addr[i] != 0) return nullptr;
  // at() throws on a missing key; the checks above admit just the four keys in the map. A new
  // entry needs the bound of 4 raised too.
  return PrecompiledContracts().at(addr);
}

ExecResult RunPrecompiledContract(const PrecompiledContract& p, std::span<const uint8_t> input, Contract& contract) {
  // This only reports the shortage; EVM::RunCode then takes the frame's remaining gas.
  if (!contract.UseGas(p.RequiredGas(input))) return {{}, ErrOutOfGas};
  auto out = p.Run(input);
  if (!out) return {{}, out.error()};
  return {std::move(*out), {}};
}

}  // namespace tarncore::core::vm
