/*
 * Exercises the key store end to end against real key files in a temporary directory: creating and
 * finding accounts, unlocking, signing, import and export, wallet events and the directory
 * updater. Stores opened over the same directory share nothing but its files, so a test opens a
 * second one to see what the first left on disk. Two conventions run through the checks: an Error
 * is true when something failed, so EXPECT_FALSE on Unlock means success, while a Result is true
 * when it holds a value. Signatures are proved by recovering the signer's address and comparing it
 * with the account's. Unlock limits and the updater run on real time, so the sleeps and limits
 * depend on one another.
 */
#include "tarncore/accounts/keystore/keystore.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "support/hex.h"
#include "support/json.h"
#include "tarncore/accounts/manager.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/accounts/keystore/file_io.h"
#include "tarncore/accounts/keystore/testutil.h"
#include "tarncore/crypto/sha3/keccak.h"

namespace tarncore::accounts::keystore {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testutil::TempDir;

// 32 bytes because SignHash refuses any other length; the fill value has no meaning to the checks.
const std::vector<uint8_t> kHash(32, 0x5a);

// GoogleTest builds a new fixture object for each test, so tests never see each other's key files.
class KeyStoreTest : public ::testing::Test {
 protected:
  // Each call builds a separate store with its own unlocked keys. The light scrypt cost matters
  // because creating an account, unlocking and one-off signing each derive a key.
  std::shared_ptr<KeyStore> Open() { return KeyStore::NewKeyStore(dir_.Join("keystore"), kLightScryptN, kLightScryptP); }

  // The address that made sig over kHash.
  static common::Address Signer(const crypto::secp256k1::Signature& sig) {
    auto pub = crypto::SigToPub(kHash, sig);
    // EXPECT rather than ASSERT, which can only be used in functions returning void. After a
    // failed recovery the zero address goes back, so the caller's comparison fails too.
    EXPECT_TRUE(pub);
    return pub ? crypto::PubkeyToAddress(*pub) : common::Address();
  }

  // Destroyed after the test body's local variables, so stores held there are gone before their
  // directory is removed.
  TempDir dir_;
};

TEST_F(KeyStoreTest, NewAccountIsAnOwnerOnlyKeyFileNamedByTimeAndAddress) {
  auto ks = Open();
  auto acc = ks->NewAccount("foo");
  ASSERT_TRUE(acc) << acc.error().Text();
  EXPECT_EQ(acc->URL.Scheme, "keystore");
  const fs::path path(acc->URL.Path);
  EXPECT_EQ(path.parent_path(), fs::path(ks->keydir()));
  // regex_match must cover the whole file name: a time with nine fractional digits and hyphens in
  // place of colons, then the address in hex without 0x.
  const std::regex name(R"(UTC--\d{4}-\d{2}-\d{2}T\d{2}-\d{2}-\d{2}\.\d{9}Z--)" +
                        support::HexEncode(acc->Address.array()));
  EXPECT_TRUE(std::regex_match(path.filename().string(), name)) << path.filename();
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode; 0600 leaves read and write for the owner and
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_TRUE(ks->HasAddress(acc->Address));
  EXPECT_EQ(ks->Accounts(), std::vector<Account>{*acc});
  // A second store over the same directory finds it.
  EXPECT_EQ(Open()->Accounts(), std::vector<Account>{*acc});
  // So does one opened through another spelling of the directory.
  auto respelled = KeyStore::NewKeyStore(dir_.Join("x/../keystore/"), kLightScryptN, kLightScryptP);
  // x is never created. Both the detour through it and the trailing slash must disappear for the
  // two directory names to compare equal.
  EXPECT_EQ(respelled->keydir(), ks->keydir());
  EXPECT_EQ(respelled->Accounts(), std::vector<Account>{*acc});

  EXPECT_FALSE(ks->Unlock(*acc, "foo"));
  // The key is already unlocked here, yet a wrong passphrase is still refused: being unlocked does
  // not bypass the check.
  auto wrong = ks->TimedUnlock(*acc, "bar", 0s);
  EXPECT_EQ(wrong, ErrDecrypt);
  EXPECT_EQ(wrong.Text(), "could not decrypt key with given passphrase");
}

TEST_F(KeyStoreTest, SigningNeedsAnUnlockedKeyOrThePassphrase) {
  auto ks = Open();
  auto acc = ks->NewAccount("foo").value();

  auto locked = ks->SignHash(acc, kHash);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), ErrLocked);
  EXPECT_EQ(locked.error().Text(), "authentication needed: password or unlock");
  // The error can be recognized by its type as well as by comparison with ErrLocked.
  ASSERT_NE(locked.error().As<AuthNeededError>(), nullptr);

  auto once = ks->SignHashWithPassphrase(acc, "foo", kHash);
  ASSERT_TRUE(once) << once.error().Text();
  EXPECT_EQ(Signer(*once), acc.Address);
  // Byte 64, the last of the 65, is the recovery id as 0 or 1, not the 27 or 28 that a Homestead
  // transaction carries in V.
  EXPECT_LE((*once)[64], 1);
  EXPECT_EQ(ks->SignHashWithPassphrase(acc, "bar", kHash).error(), ErrDecrypt);
  EXPECT_FALSE(ks->IsUnlocked(acc.Address));  // a one-off signature unlocks nothing

  ASSERT_FALSE(ks->Unlock(acc, "foo"));
  auto sig = ks->SignHash(acc, kHash);
  ASSERT_TRUE(sig);
  EXPECT_EQ(*sig, *once);  // deterministic nonce
  // Runs while the key is unlocked, so the refusal can only come from the length; the text ends
  // with the length received.
  EXPECT_EQ(ks->SignHash(acc, std::span(kHash).first(31)).error().Text(),
            "hash is required to be exactly 32 bytes (31)");

  // Lock ends even an unlock that has no time limit.
  EXPECT_FALSE(ks->Lock(acc.Address));
  EXPECT_EQ(ks->SignHash(acc, kHash).error(), ErrLocked);
  EXPECT_FALSE(ks->Lock(common::HexToAddress("0x01")));  // locking what is not unlocked succeeds
}

TEST_F(KeyStoreTest, SignsTransactionsUnderTheChainsRules) {
  using core::types::Sender;
  auto ks = Open();
  auto acc = ks->NewAccount("foo").value();
  auto tx = core::types::NewTransaction(7, common::HexToAddress("0x01"), support::BigInt(10), support::BigInt(21000),
                                        support::BigInt(1), {});
  EXPECT_EQ(ks->SignTx(acc, *tx, std::nullopt).error(), ErrLocked);
  EXPECT_EQ(ks->SignTxWithPassphrase(acc, "bar", *tx, std::nullopt).error(), ErrDecrypt);

  // With a passphrase, for one signature: EIP-155 for chain 3.
  auto eip155 = ks->SignTxWithPassphrase(acc, "foo", *tx, support::BigInt(3));
  ASSERT_TRUE(eip155) << eip155.error().Text();
  // EIP-155 folds the chain identifier into V as 2 * 3 + 35 or 2 * 3 + 36, so V is 41 or 42 here
  // and the chain can be read back from the signature.
  EXPECT_TRUE((*eip155)->Protected());
  EXPECT_EQ((*eip155)->ChainId(), support::BigInt(3));
  EXPECT_EQ(Sender(core::types::NewEIP155Signer(support::BigInt(3)), **eip155).value(), acc.Address);
  EXPECT_FALSE(ks->IsUnlocked(acc.Address));

  // Unlocked, without a chain identifier: Homestead, V 27 or 28.
  ASSERT_FALSE(ks->Unlock(acc, "foo"));
  auto homestead = ks->SignTx(acc, *tx, std::nullopt);
  ASSERT_TRUE(homestead);
  EXPECT_FALSE((*homestead)->Protected());
  const auto v = (*homestead)->RawSignatureValues().V;
  EXPECT_TRUE(v == support::BigInt(27) || v == support::BigInt(28));
  EXPECT_EQ(Sender(std::make_shared<const core::types::HomesteadSigner>(), **homestead).value(), acc.Address);

  // Through the wallet.
  WalletPtr w = ks->Wallets().front();
  // Succeeds without a passphrase because the account is still unlocked in the store from the
  // Homestead step, and the wallet passes the request on to that store.
  auto via_wallet = w->SignTx(acc, *tx, support::BigInt(1));
  ASSERT_TRUE(via_wallet);
  EXPECT_EQ(Sender(core::types::NewEIP155Signer(support::BigInt(1)), **via_wallet).value(), acc.Address);
  // The wallet serves one account and refuses others as unknown, whatever their lock state.
  EXPECT_EQ(w->SignTx(Account{common::HexToAddress("0x02"), {}}, *tx, std::nullopt).error(), ErrUnknownAccount);
}

TEST_F(KeyStoreTest, TimedUnlockStates) {
  auto ks = Open();
  auto a = ks->NewAccount("a").value();
  auto b = ks->NewAccount("b").value();
  auto c = ks->NewAccount("c").value();

  // b: unlimited, then a limited unlock that must not shorten it.
  ASSERT_FALSE(ks->TimedUnlock(b, "b", 0s));
  ASSERT_FALSE(ks->TimedUnlock(b, "b", 100ms));
  // c: limited, then restarted with a longer limit before it ends.
  ASSERT_FALSE(ks->TimedUnlock(c, "c", 100ms));
  ASSERT_FALSE(ks->TimedUnlock(c, "c", 10s));
  // a: limited, expires. (Each unlock spends a key derivation, so the limit
  // leaves room for that.)
  ASSERT_FALSE(ks->TimedUnlock(a, "a", 1s));
  // Has to run within a's 1 s limit, which is why a is unlocked last, after the derivations for b
  // and c.
  EXPECT_TRUE(ks->SignHash(a, kHash));

  // 1500 ms outlasts a's 1 s and also the 100 ms limits given to b and c. Had either of those
  // taken effect, the signatures below would fail; c's 10 s limit is still running.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(ks->SignHash(a, kHash).error(), ErrLocked);
  EXPECT_TRUE(ks->SignHash(b, kHash));
  EXPECT_TRUE(ks->SignHash(c, kHash));

  // Limited to unlimited: the old timer must not lock it either.
  ASSERT_FALSE(ks->TimedUnlock(a, "a", 100ms));
  ASSERT_FALSE(ks->TimedUnlock(a, "a", 0s));
  // Four times the replaced 100 ms limit, so a leftover timer would have fired by now.
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(ks->SignHash(a, kHash));
  EXPECT_EQ(ks->TimedUnlock(a, "wrong", 0s), ErrDecrypt);
}

// Signers race with unlocks, expiries and locks of the same key: every
// signature is either made with the right key or refused as locked.
TEST_F(KeyStoreTest, SigningRacesWithUnlockExpiryAndLock) {
  auto ks = Open();
  auto acc = ks->NewAccount("foo").value();
  std::atomic<bool> done{false};
  std::atomic<int> signed_ok{0};
  // Declared after the store, the account and the counters that the threads capture by reference,
  // so the threads are destroyed, and thereby joined, before those.
  std::vector<std::jthread> signers;
  for (int t = 0; t < 2; ++t) {
    signers.emplace_back([&] {
      while (!done) {
        auto sig = ks->SignHash(acc, kHash);
        if (sig) {
          EXPECT_EQ(Signer(*sig), acc.Address);
          ++signed_ok;
        } else {
          EXPECT_EQ(sig.error(), ErrLocked);
        }
      }
    });
  }
  for (int i = 0; i < 4; ++i) {
    // The limit alternates between 1 ms and 21 ms. With the 10 ms pause below, Lock meets a key
    // whose short limit has run out in one round and one whose limit is still pending in the next.
    ASSERT_FALSE(ks->TimedUnlock(acc, "foo", std::chrono::milliseconds(1 + 20 * (i % 2))));
    std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(ks->Lock(acc.Address));
  }
  // Without a limit the key stays available, so the wait for a first good signature ends even if
  // the signers met only a locked key during the rounds above.
  ASSERT_FALSE(ks->TimedUnlock(acc, "foo", 0s));
  while (signed_ok == 0) std::this_thread::sleep_for(1ms);
  done = true;
  // Joins the signers. done must be set first, since their loops end on nothing else.
  signers.clear();
  // A timer left over from the limited unlocks must not have ended the unlimited one.
  EXPECT_TRUE(ks->IsUnlocked(acc.Address));
}

TEST_F(KeyStoreTest, TwoFilesWithOneAddress) {
  auto ks = Open();
  auto acc = ks->NewAccount("foo").value();
  // The copy has the same content and so the same address. Its name carries no time stamp, and the
  // store lists it all the same.
  const fs::path copy = fs::path(ks->keydir()) / ("UTC--copy--" + support::HexEncode(acc.Address.array()));
  fs::copy_file(acc.URL.Path, copy);
  auto fresh = Open();  // sees both files at once

  auto ambiguous = fresh->Find(Account{acc.Address, {}});
  ASSERT_FALSE(ambiguous);
  // Matches are listed in URL order: the time stamp's digits sort before "copy".
  EXPECT_EQ(ambiguous.error().Text(),
            "multiple keys match address (" + acc.URL.Path + ", " + copy.string() + ")");
  // The passphrase is right, but Unlock resolves the account as Find does and will not choose
  // between two files.
  EXPECT_EQ(fresh->Unlock(Account{acc.Address, {}}, "foo").Text(), ambiguous.error().Text());

  // A bare file name is enough: Find completes it to the full path inside the key directory, which
  // settles the ambiguity.
  auto by_path = fresh->Find(Account{acc.Address, {"keystore", copy.filename().string()}});
  ASSERT_TRUE(by_path) << by_path.error().Text();
  EXPECT_EQ(by_path->URL.Path, copy.string());
  EXPECT_FALSE(fresh->Unlock(*by_path, "foo"));
}

TEST_F(KeyStoreTest, KeyFileHoldingAnotherAddress) {
  auto ks = Open();
  auto acc = ks->NewAccount("foo").value();
  const common::Address other = common::HexToAddress("0x00000000000000000000000000000000000000aa");
  std::string json = ReadKeyFile(acc.URL.Path).value();
  const std::string hex = support::HexEncode(acc.Address.array());
  // Changes only the address written in clear and leaves the encrypted key as it was. If the
  // address were not in the text, replace would throw instead of leaving the file unaltered.
  json.replace(json.find(hex), hex.size(), support::HexEncode(other.array()));
  const std::string path = ks->keydir() + "/forged";
  testutil::WriteFile(path, json);
  auto fresh = Open();
  // The passphrase does decrypt the key, so the error is not ErrDecrypt: the address derived from
  // the key is compared with the one asked for.
  EXPECT_EQ(fresh->Unlock(Account{other, {"keystore", path}}, "foo").Text(),
            "key content mismatch: have account " + hex + ", want " + support::HexEncode(other.array()));
}

TEST_F(KeyStoreTest, DeleteUpdateExportImport) {
  auto ks = Open();
  auto acc = ks->NewAccount("old").value();

  EXPECT_EQ(ks->Update(acc, "wrong", "new"), ErrDecrypt);
  ASSERT_FALSE(ks->Update(acc, "old", "new"));
  EXPECT_EQ(ks->Unlock(acc, "old"), ErrDecrypt);
  EXPECT_FALSE(ks->Unlock(acc, "new"));

  // Export takes the current passphrase and encrypts the result under another, so the exported
  // JSON no longer opens with "new", as the first Import shows.
  auto exported = ks->Export(acc, "new", "exported");
  ASSERT_TRUE(exported);
  TempDir other_dir;
  auto other = KeyStore::NewKeyStore(other_dir.Join("ks"), kLightScryptN, kLightScryptP);
  EXPECT_EQ(other->Import(*exported, "new", "x").error(), ErrDecrypt);
  auto imported = other->Import(*exported, "exported", "imported");
  ASSERT_TRUE(imported) << imported.error().Text();
  EXPECT_EQ(imported->Address, acc.Address);
  EXPECT_FALSE(other->Unlock(*imported, "imported"));

  // The key is unlocked at this point, but Delete still demands the passphrase and leaves the file
  // in place when it is wrong.
  EXPECT_EQ(ks->Delete(acc, "wrong"), ErrDecrypt);
  EXPECT_TRUE(fs::exists(acc.URL.Path));
  ASSERT_FALSE(ks->Delete(acc, "new"));
  EXPECT_FALSE(fs::exists(acc.URL.Path));
  EXPECT_FALSE(ks->HasAddress(acc.Address));
  EXPECT_EQ(ks->Find(acc).error(), ErrNoMatch);
}

TEST_F(KeyStoreTest, ImportsRawKeysVectorsAndPresaleWallets) {
  const auto all = testutil::ReadKeyStoreVectors();
  // Skips the whole test, including the raw key and presale parts that do not use the vectors.
  if (!all) GTEST_SKIP() << testutil::MissingVectorsMessage();
  auto ks = Open();
  const auto secret = support::HexDecode("7a25969b6df2f315f2043eb0f401fbfeb10f706daca2550f2252c6a893e915ba").value();
  auto priv = crypto::ToECDSA(secret).value();
  const common::Address address = crypto::PubkeyToAddress(priv.pub);

  // A key file from the conformance vectors, read here.
  auto vectors = support::ParseJson(*all).value();
  const auto& test1 = *vectors.Find("test1");
  // The vector's passphrase opens the JSON and "mine" protects the stored copy. The address must
  // match the one computed from the raw key above.
  auto from_vector = ks->Import(test1.Find("json")->raw(), "testpassword", "mine");
  ASSERT_TRUE(from_vector) << from_vector.error().Text();
  EXPECT_EQ(from_vector->Address, address);

  // The vector import already put this key into ks, and a different passphrase does not make it a
  // new account. The raw import therefore needs a second, empty store.
  EXPECT_EQ(ks->ImportECDSA(priv, "p").error(), ErrAccountAlreadyExists);
  EXPECT_EQ(ks->ImportECDSA(priv, "p").error().Text(), "account already exists");
  TempDir other_dir;
  auto other = KeyStore::NewKeyStore(other_dir.Join("ks"), kLightScryptN, kLightScryptP);
  auto raw = other->ImportECDSA(priv, "p");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->Address, address);
  auto sig = other->SignHashWithPassphrase(*raw, "p", kHash);
  ASSERT_TRUE(sig);
  EXPECT_EQ(Signer(*sig), address);

  // A presale wallet built here with OpenSSL: the private key is the
  // Keccak-256 of the decrypted seed.
  const std::string password = "presale";
  const std::vector<uint8_t> seed(40, 0x42);
  const auto presale_secret = crypto::sha3::Keccak256(seed);
  const common::Address presale_address = crypto::PubkeyToAddress(crypto::ToECDSA(presale_secret).value().pub);
  std::vector<uint8_t> aes_key(16);
  // The password doubles as the salt, and 16 bytes of output make an AES-128 key. OpenSSL returns
  // 1 on success.
  ASSERT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                              reinterpret_cast<const uint8_t*>(password.data()), static_cast<int>(password.size()),
                              2000, EVP_sha256(), 16, aes_key.data()),
            1);
  std::vector<uint8_t> encseed(16, 0x07);  // the IV
  std::vector<uint8_t> ciphertext(64);
  // The 40-byte seed is padded to 48: the update writes 32 bytes (n), the final call 16 (tail).
  // With the IV in front, encseed becomes 16 + 48 = 64 bytes.
  int n = 0, tail = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, aes_key.data(), encseed.data());
  EVP_EncryptUpdate(ctx, ciphertext.data(), &n, seed.data(), static_cast<int>(seed.size()));
  EVP_EncryptFinal_ex(ctx, ciphertext.data() + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  encseed.insert(encseed.end(), ciphertext.begin(), ciphertext.begin() + n + tail);
  const std::string presale = R"({"encseed": ")" + support::HexEncode(encseed) + R"(", "ethaddr": ")" +
                              support::HexEncode(presale_address.array()) +
                              R"(", "email": "a@b.c", "btcaddr": "1x"})";
  // A wrong password shows up as bad padding or, if the padding happens to pass, as a key that
  // does not match ethaddr; both are reported as ErrDecrypt.
  EXPECT_EQ(ks->ImportPreSaleKey(presale, "not it").error(), ErrDecrypt);
  auto imported = ks->ImportPreSaleKey(presale, password);
  ASSERT_TRUE(imported) << imported.error().Text();
  EXPECT_EQ(imported->Address, presale_address);
  EXPECT_FALSE(ks->Unlock(*imported, password));
}

TEST_F(KeyStoreTest, WalletsFollowTheAccounts) {
  auto ks = Open();
  auto events = std::make_shared<WalletEventChan>(8);
  auto sub = ks->Subscribe(events);

  auto acc = ks->NewAccount("foo").value();
  // The bounded wait turns a missing event into a test failure instead of a hang.
  auto ev = events->RecvFor(5s);
  ASSERT_TRUE(ev);
  EXPECT_TRUE(ev->Arrive);
  EXPECT_EQ(ev->Wallet->URL(), acc.URL);

  auto wallets = ks->Wallets();
  ASSERT_EQ(wallets.size(), 1u);
  WalletPtr w = wallets.front();
  EXPECT_EQ(w->Accounts(), std::vector<Account>{acc});
  EXPECT_TRUE(w->Contains(acc));
  EXPECT_TRUE(w->Contains(Account{acc.Address, {}}));
  EXPECT_FALSE(w->Contains(Account{acc.Address, {"keystore", "/elsewhere"}}));
  EXPECT_EQ(w->Derive(DefaultBaseDerivationPath, false).error(), ErrNotSupported);
  EXPECT_EQ(w->Status(), "Locked");
  EXPECT_EQ(w->SignHash(acc, kHash).error(), ErrLocked);
  // The same call on the wallet's own account gave ErrLocked, so the account is checked before the
  // lock state.
  EXPECT_EQ(w->SignHash(Account{common::HexToAddress("0x01"), {}}, kHash).error(), ErrUnknownAccount);
  auto once = w->SignHashWithPassphrase(acc, "foo", kHash);
  ASSERT_TRUE(once);
  EXPECT_EQ(once->size(), 65u);
  ASSERT_FALSE(ks->Unlock(acc, "foo"));
  EXPECT_EQ(w->Status(), "Unlocked");
  EXPECT_TRUE(w->SignHash(acc, kHash));

  // The account manager sees the store's wallets and their changes.
  Manager am({ks});
  EXPECT_EQ(am.Backends<KeyStore>().front(), ks);
  EXPECT_EQ(am.Wallets().size(), 1u);
  auto found = am.Find(acc);
  ASSERT_TRUE(found);
  // Compares pointers: the manager hands out the store's own wallet object, not an equal copy.
  EXPECT_EQ(found->get(), w.get());

  ASSERT_FALSE(ks->Delete(acc, "foo"));
  ev = events->RecvFor(5s);
  ASSERT_TRUE(ev);
  EXPECT_FALSE(ev->Arrive);
  // The departure event carries the same object that arrived, so a subscriber can match the two by
  // pointer.
  EXPECT_EQ(ev->Wallet.get(), w.get());
  EXPECT_TRUE(ks->Wallets().empty());
  // The store's list is current as soon as Delete returns, but the manager learns of the change
  // through events. This polls for up to 100 * 10 ms = 1 s.
  for (int i = 0; i < 100 && !am.Wallets().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(am.Wallets().empty());
  sub->Unsubscribe();
  am.Close();
}

// Key files that appear in the directory reach subscribers through the
// updater, which ends when the last subscription goes and starts again with
// the next one.
TEST_F(KeyStoreTest, UpdaterAnnouncesFilesWrittenByOthers) {
  auto ks = Open();
  TempDir elsewhere;
  auto source = KeyStore::NewKeyStore(elsewhere.Join("ks"), kLightScryptN, kLightScryptP);
  auto first = source->NewAccount("a").value();
  auto second = source->NewAccount("b").value();
  // Nothing has been written through ks yet, so the directory has to exist before files are copied
  // into it.
  fs::create_directories(ks->keydir());
  // Copies behind the store's back, so only watching the directory can reveal the file.
  auto drop = [&](const Account& acc) {
    fs::copy_file(acc.URL.Path, fs::path(ks->keydir()) / fs::path(acc.URL.Path).filename());
  };

  auto events = std::make_shared<WalletEventChan>(4);
  auto sub = ks->Subscribe(events);
  drop(first);
  auto ev = events->RecvFor(10s);
  ASSERT_TRUE(ev);
  EXPECT_TRUE(ev->Arrive);
  EXPECT_EQ(ev->Wallet->Accounts().front().Address, first.Address);
  sub->Unsubscribe();

  std::this_thread::sleep_for(3500ms);  // one refresh cycle: the updater sees no subscriber and ends
  auto again = std::make_shared<WalletEventChan>(4);
  auto sub2 = ks->Subscribe(again);
  drop(second);
  ev = again->RecvFor(10s);
  ASSERT_TRUE(ev);
  EXPECT_TRUE(ev->Arrive);
  // Getting the second address shows both that the updater restarted and that the first file was
  // not announced again.
  EXPECT_EQ(ev->Wallet->Accounts().front().Address, second.Address);
  sub2->Unsubscribe();
}

TEST_F(KeyStoreTest, WalletOutlivingItsStore) {
  WalletPtr w;
  Account acc;
  {
    auto ks = Open();
    acc = ks->NewAccount("foo").value();
    // The wallet's reference to the store is weak, so the store dies with ks at the end of this
    // block.
    w = ks->Wallets().front();
  }
  // Status returns plain text and cannot report a closed store, so it falls back to "Locked";
  // signing does report it.
  EXPECT_EQ(w->Status(), "Locked");
  EXPECT_EQ(w->SignHash(acc, kHash).error(), ErrWalletClosed);
}

}  // namespace
}  // namespace tarncore::accounts::keystore
