/*
 * Wraps the Keccak sponge, the RLP encoder and the secp256k1 curve to hash data, derive addresses,
 * sign, recover signers and convert keys. A key loaded from a file passes through HexToECDSA,
 * ToECDSA and ToECDSAUnsafe in turn, and that last step computes the public point and rejects
 * scalars out of range. Sign and ToECDSAUnsafe copy the secret into a scratch buffer and wipe it
 * once used.
 */
#include "tarncore/crypto/crypto.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/go_format.h"
#include "support/hex.h"
#include "tarncore/common/math/big.h"
#include "tarncore/crypto/sha3/keccak.h"
#include "tarncore/rlp/codec.h"

namespace tarncore::crypto {

using support::BigInt;

namespace {
// The sponge's digest of the parts written in order.
template <size_t N>
std::array<uint8_t, N> Digest(sha3::Sponge sponge, std::initializer_list<std::span<const uint8_t>> parts) {
  for (auto p : parts) sponge.Write(p);
  std::array<uint8_t, N> out;
  sponge.Sum(out);
  return out;
}

void Wipe(std::span<uint8_t> b) {
  // Stores through a volatile pointer must be carried out; plain stores to a buffer about to be
  // freed could be dropped as dead.
  volatile uint8_t* p = b.data();
  for (size_t i = 0; i < b.size(); ++i) p[i] = 0;
}
}  // namespace

const BigInt& Secp256k1N() { return secp256k1::S256().N(); }
const BigInt& Secp256k1HalfN() {
  // N is odd, so the shift gives (N - 1) / 2; the static keeps the value alive for the returned
  // reference.
  static const BigInt half = Secp256k1N().Rsh(1);
  return half;
}

std::array<uint8_t, 32> Keccak256(std::initializer_list<std::span<const uint8_t>> parts) {
  return Digest<32>(sha3::NewKeccak256(), parts);
}

common::Hash Keccak256Hash(std::initializer_list<std::span<const uint8_t>> parts) {
  return common::Hash(Keccak256(parts));
}

std::array<uint8_t, 64> Keccak512(std::initializer_list<std::span<const uint8_t>> parts) {
  return Digest<64>(sha3::NewKeccak512(), parts);
}

common::Address CreateAddress(const common::Address& sender, uint64_t nonce) {
  // Neither item can fail to encode.
  const rlp::Bytes enc = *rlp::EncodeListToBytes(sender, nonce);
  // Dropping the first 12 of 32 digest bytes leaves the 20 of an address. The temporary digest
  // lives until the full expression ends, so the span into it stays valid.
  return common::BytesToAddress(std::span<const uint8_t>(Keccak256(enc)).subspan(12));
}

common::Address PubkeyToAddress(const PublicKey& pub) {
  const Bytes enc = FromECDSAPub(pub);
  // subspan(1) skips the 0x04 prefix, so 64 of the 65 bytes are hashed.
  return common::BytesToAddress(std::span<const uint8_t>(Keccak256(std::span(enc).subspan(1))).subspan(12));
}

support::Result<secp256k1::Signature> Sign(std::span<const uint8_t> hash, const PrivateKey& key) {
  if (hash.size() != 32) return support::Fail(support::Errorf("hash is required to be exactly 32 bytes (%d)", hash.size()));
  // A small D has leading zero bytes that its integer form does not show, so it is padded to the
  // full 32.
  Bytes seckey = common::math::PaddedBigBytes(key.D, 32);
  auto sig = secp256k1::Sign(hash, seckey);
  Wipe(seckey);
  return sig;
}

support::Result<secp256k1::PublicKeyBytes> Ecrecover(std::span<const uint8_t> hash, std::span<const uint8_t> sig) {
  return secp256k1::RecoverPubkey(hash, sig);
}

support::Result<PublicKey> SigToPub(std::span<const uint8_t> hash, std::span<const uint8_t> sig) {
  auto pub = Ecrecover(hash, sig);
  if (!pub) return support::Fail(pub.error());
  auto p = S256().Unmarshal(*pub);
  return PublicKey{p->x, p->y};
}

bool ValidateSignatureValues(uint8_t v, const BigInt& r, const BigInt& s, bool homestead) {
  if (r < BigInt(1) || s < BigInt(1)) return false;
  // For the same r, both s and N - s verify; the Homestead rule accepts the lower one alone, so a
  // signature has no second valid form.
  if (homestead && s > Secp256k1HalfN()) return false;
  return r < Secp256k1N() && s < Secp256k1N() && (v == 0 || v == 1);
}

support::Result<PrivateKey> ToECDSAUnsafe(std::span<const uint8_t> d) {
  PrivateKey key;
  key.D = BigInt::FromBytes(d);
  Bytes scalar = common::math::PaddedBigBytes(key.D, 32);
  std::optional<secp256k1::Point> pub;
  // A value wider than 256 bits comes out longer than 32 bytes, and ScalarBaseMult would panic on
  // it. Skipping the call leaves pub empty, so it ends in ErrInvalidKey like a zero scalar.
  if (scalar.size() == 32) pub = S256().ScalarBaseMult(scalar);
  Wipe(scalar);
  if (!pub) return support::Fail(secp256k1::ErrInvalidKey);
  key.pub = PublicKey{pub->x, pub->y};
  return key;
}

support::Result<PrivateKey> ToECDSA(std::span<const uint8_t> d) {
  if (d.size() != 32) return support::Fail(support::Errorf("invalid length, need %d bits", 256));
  return ToECDSAUnsafe(d);
}

support::Result<PrivateKey> GenerateKey() {
  std::array<uint8_t, 32> d;
  for (;;) {
    if (RAND_bytes(d.data(), static_cast<int>(d.size())) != 1) {
      return support::Fail(support::Error::New("crypto: random source failed"));
    }
    // A random value can be zero or not below N; ToECDSA refuses it and the loop draws again,
    // which is vanishingly rare.
    auto key = ToECDSA(d);
    if (key) {
      Wipe(d);
      return key;
    }
  }
}

Bytes FromECDSA(const PrivateKey& key) { return common::math::PaddedBigBytes(key.D, 32); }

std::optional<PublicKey> ToECDSAPub(std::span<const uint8_t> pub) {
  if (pub.empty()) return std::nullopt;
  auto p = S256().Unmarshal(pub);
  if (!p) return std::nullopt;
  return PublicKey{p->x, p->y};
}

Bytes FromECDSAPub(const PublicKey& pub) {
  const auto m = S256().Marshal({pub.X, pub.Y});
  return Bytes(m.begin(), m.end());
}

support::Result<PrivateKey> HexToECDSA(std::string_view hexkey) {
  auto b = support::HexDecode(hexkey);
  if (!b) return support::Fail(support::Error::New("invalid hex string"));
  auto key = ToECDSA(*b);
  Wipe(*b);
  return key;
}

support::Result<PrivateKey> LoadECDSA(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return support::Fail(support::Errorf("open %s: %s", file, std::strerror(errno)));
  std::array<char, 64> buf;
  size_t got = 0;
  // A read may return fewer bytes than asked, so the loop gathers until 64 are in; an interrupted
  // call is retried, and end of file stops it early.
  while (got < buf.size()) {
    const ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got < buf.size()) {
    Wipe(std::span(reinterpret_cast<uint8_t*>(buf.data()), buf.size()));
    return support::Fail(support::Error::New(got == 0 ? "EOF" : "unexpected EOF"));
  }
  auto key = HexToECDSA(std::string_view(buf.data(), buf.size()));
  Wipe(std::span(reinterpret_cast<uint8_t*>(buf.data()), buf.size()));
  return key;
}

support::Error SaveECDSA(const std::string& file, const PrivateKey& key) {
  Bytes d = FromECDSA(key);
  std::string text = support::HexEncode(d);
  Wipe(d);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  support::Error err;
  if (fd < 0) {
    err = support::Errorf("open %s: %s", file, std::strerror(errno));
  } else {
    // The 32 key bytes make 64 digits with no newline, exactly what LoadECDSA reads; a short write
    // counts as a failure.
    if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      err = support::Errorf("write %s: %s", file, std::strerror(errno));
    }
    ::close(fd);
  }
  Wipe(std::span(reinterpret_cast<uint8_t*>(text.data()), text.size()));
  return err;
}

}  // namespace tarncore::crypto
