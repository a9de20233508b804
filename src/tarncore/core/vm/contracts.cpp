/*
 * Implements four of the built-in contracts, builds the address table of every rule set, and picks
 * and runs contracts. Each table is made on first use by copying the previous rule set's table and
 * applying the differences, so an edit to one set carries into the later ones unless they replace
 * that address. A caller gets its set from PrecompiledContractsFor, looks an address up in it and
 * passes the contract found to RunPrecompiledContract, which charges the frame before running
 * anything. The tables hold pointers to the contract constants, not copies.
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

// Length in 32-byte words, rounded up: 0 bytes give 0, 1 and 32 give 1, 33 give 2.
uint64_t Words(std::span<const uint8_t> input) { return (input.size() + 31) / 32; }

uint64_t EcrecoverGas(std::span<const uint8_t>) { return 3000; }

// The input is four 32-byte words: message hash, v, r, s. A shorter input is read as if followed
// by zeros, and bytes past 128 are ignored.
support::Result<std::vector<uint8_t>> Ecrecover(std::span<const uint8_t> input) {
  std::array<uint8_t, 128> in{};
  // copy_n, not memcpy: an empty input may have a null data pointer.
  std::copy_n(input.begin(), std::min<size_t>(input.size(), in.size()), in.begin());
  // v sits in the last byte of its word: 27 becomes 0 and 28 becomes 1. A smaller byte wraps
  // around, so 0 becomes 229.
  const uint8_t v = static_cast<uint8_t>(in[63] - 27);
  const auto r = support::BigInt::FromBytes(std::span<const uint8_t>(in).subspan(64, 32));
  const auto s = support::BigInt::FromBytes(std::span<const uint8_t>(in).subspan(96, 32));
  // The other 31 bytes of v's word must be zero. Without this check a v of 256 + 27 would pass for
  // 27, because only the last byte is read above.
  const bool padding_clean = std::all_of(in.begin() + 32, in.begin() + 63, [](uint8_t b) { return b == 0; });
  if (!padding_clean || !crypto::ValidateSignatureValues(v, r, s, false)) {
    log::Trace("ECRECOVER error: v, r or s value invalid");
    return std::vector<uint8_t>{};
  }
  std::array<uint8_t, 65> sig;
  // r and s lie next to each other in the input, so one copy of 64 bytes takes both; v follows
  // them as byte 64.
  std::memcpy(sig.data(), in.data() + 64, 64);
  sig[64] = v;
  auto pub = crypto::Ecrecover(std::span<const uint8_t>(in).first(32), sig);
  if (!pub) {
    log::Trace("ECRECOVER failed", "err", pub.error());
    return std::vector<uint8_t>{};
  }
  // The first byte of the key only marks its format and is not hashed. The address is the last 20
  // bytes of the digest, placed behind 12 zero bytes to fill a word.
  const auto digest = crypto::Keccak256(std::span<const uint8_t>(*pub).subspan(1));
  std::vector<uint8_t> out(32, 0);
  std::memcpy(out.data() + 12, digest.data() + 12, 20);
  return out;
}

// Digest of the whole input through an OpenSSL message digest, left-padded
// with zeros to 32 bytes.
std::vector<uint8_t> Digest(const EVP_MD* md, std::span<const uint8_t> input) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The bound on len also keeps 32 - len below from wrapping. A failure here comes from the
  // library and not from the input, so it panics instead of passing for a failed call.
  if (EVP_Digest(input.data(), input.size(), digest, &len, md, nullptr) != 1 || len > 32)
    support::Panic("precompiled digest unavailable in this OpenSSL");
  std::vector<uint8_t> out(32, 0);
  std::memcpy(out.data() + 32 - len, digest, len);
  return out;
}

uint64_t Sha256Gas(std::span<const uint8_t> input) { return 60 + 12 * Words(input); }
support::Result<std::vector<uint8_t>> Sha256(std::span<const uint8_t> input) { return Digest(EVP_sha256(), input); }

uint64_t Ripemd160Gas(std::span<const uint8_t> input) { return 600 + 120 * Words(input); }
support::Result<std::vector<uint8_t>> Ripemd160(std::span<const uint8_t> input) {
  return Digest(EVP_ripemd160(), input);
}

uint64_t IdentityGas(std::span<const uint8_t> input) { return 15 + 3 * Words(input); }
support::Result<std::vector<uint8_t>> Identity(std::span<const uint8_t> input) {
  return std::vector<uint8_t>(input.begin(), input.end());
}

}  // namespace

// These constants are visible to other sources only because the header declares them extern; a
// const at namespace scope is otherwise local to its source.
const PrecompiledContract kEcrecover{"ECREC", EcrecoverGas, Ecrecover};
const PrecompiledContract kSha256{"SHA256", Sha256Gas, Sha256};
const PrecompiledContract kRipemd160{"RIPEMD160", Ripemd160Gas, Ripemd160};
const PrecompiledContract kIdentity{"ID", IdentityGas, Identity};

// Only the table is copied from base. The address list starts empty and is rebuilt from the
// finished table, so a replaced contract is not listed twice and the order stays ascending.
PrecompileSet::PrecompileSet(const PrecompileSet& base, std::initializer_list<Entry> changes)
    : by_number_(base.by_number_) {
  for (const Entry& e : changes) {
    if (e.address >= by_number_.size()) support::Panic("precompiled contract address out of range");
    by_number_[e.address] = e.contract;
  }
  for (unsigned n = 0; n < by_number_.size(); ++n) {
    if (by_number_[n] == nullptr) continue;
    common::Address a;
    // The number goes big-endian into the last two bytes, matching At: 0x100 gives 1 and 0.
    a[18] = static_cast<uint8_t>(n >> 8);
    a[19] = static_cast<uint8_t>(n);
    addresses_.push_back(a);
  }
}

const PrecompileSet& HomesteadPrecompiles() {
  static const PrecompileSet set{{1, &kEcrecover}, {2, &kSha256}, {3, &kRipemd160}, {4, &kIdentity}};
  return set;
}

const PrecompileSet& ByzantiumPrecompiles() {
  static const PrecompileSet set(HomesteadPrecompiles(), {{5, &kModexpByzantium},
                                                          {6, &kBn254AddByzantium},
                                                          {7, &kBn254MulByzantium},
                                                          {8, &kBn254PairingByzantium}});
  return set;
}

const PrecompileSet& IstanbulPrecompiles() {
  // Addresses 6 to 8 get new prices in place, and 9 is new.
  static const PrecompileSet set(
      ByzantiumPrecompiles(),
      {{6, &kBn254AddIstanbul}, {7, &kBn254MulIstanbul}, {8, &kBn254PairingIstanbul}, {9, &kBlake2F}});
  return set;
}

const PrecompileSet& BerlinPrecompiles() {
  static const PrecompileSet set(IstanbulPrecompiles(), {{5, &kModexpBerlin}});
  return set;
}

const PrecompileSet& CancunPrecompiles() {
  static const PrecompileSet set(BerlinPrecompiles(), {{0x0a, &kPointEvaluation}});
  return set;
}

const PrecompileSet& PraguePrecompiles() {
  static const PrecompileSet set(CancunPrecompiles(), {{0x0b, &kBls12G1Add},
                                                       {0x0c, &kBls12G1Msm},
                                                       {0x0d, &kBls12G2Add},
                                                       {0x0e, &kBls12G2Msm},
                                                       {0x0f, &kBls12PairingCheck},
                                                       {0x10, &kBls12MapFpToG1},
                                                       {0x11, &kBls12MapFp2ToG2}});
  return set;
}

const PrecompileSet& OsakaPrecompiles() {
  static const PrecompileSet set(PraguePrecompiles(), {{5, &kModexpOsaka}, {0x100, &kP256Verify}});
  return set;
}

const PrecompileSet& PrecompiledContractsFor(params::Fork fork) {
  using params::Fork;
  // Tested from newest to oldest, which relies on Fork values ascending in order of activation. A
  // fork without a set of its own falls to the nearest older one: London fails the Cancun test and
  // gets Berlin's.
  if (fork >= Fork::Osaka) return OsakaPrecompiles();
  if (fork >= Fork::Prague) return PraguePrecompiles();
  if (fork >= Fork::Cancun) return CancunPrecompiles();
  if (fork >= Fork::Berlin) return BerlinPrecompiles();
  if (fork >= Fork::Istanbul) return IstanbulPrecompiles();
  if (fork >= Fork::Byzantium) return ByzantiumPrecompiles();
  return HomesteadPrecompiles();
}

ExecResult RunPrecompiledContract(const PrecompiledContract& p, std::span<const uint8_t> input, Contract& contract) {
  // Charging comes first, so a frame that cannot pay does no work and keeps its gas count
  // unchanged. When the run itself fails, only the required gas has been taken here; the rest is
  // left to the caller.
  if (!contract.UseGas(p.RequiredGas(input))) return {{}, ErrOutOfGas};
  auto out = p.Run(input);
  if (!out) return {{}, out.error()};
  return {std::move(*out), {}};
}

}  // namespace tarncore::core::vm
