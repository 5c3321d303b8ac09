/*
 * Runs SHA-256 and random generation through functions looked up in bcrypt.dll at run time. A
 * table of those functions and one provider handle is filled on first use and shared by every
 * Sha256 object, each of which owns its own hash handle. The order is create, any number of add
 * calls, then one finish; a negative status from the provider becomes an Error carrying that
 * status as its code.
 */
#include <windows.h>

#include <bcrypt.h>

#include <array>
#include <utility>

#include "common/base/sha256.h"
#include "common/base/text.h"
#include "common/base/win/system_library.h"

namespace qd {
namespace {

using OpenProviderProc = NTSTATUS WINAPI(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
using CreateHashProc = NTSTATUS WINAPI(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE*, PUCHAR, ULONG,
                                       PUCHAR, ULONG, ULONG);
using HashDataProc = NTSTATUS WINAPI(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using FinishHashProc = NTSTATUS WINAPI(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
using DestroyHashProc = NTSTATUS WINAPI(BCRYPT_HASH_HANDLE);

struct BCrypt {
  CreateHashProc* createHash;
  HashDataProc* hashData;
  FinishHashProc* finishHash;
  DestroyHashProc* destroyHash;
  BCRYPT_ALG_HANDLE sha256;  // opened once, kept for the life of the process
};

// Null when bcrypt.dll or its SHA-256 provider is not available.
const BCrypt* bcrypt() {
  // The static is initialised once, even when several threads arrive together. A failed load is
  // remembered too, so later calls return null without another attempt.
  static const BCrypt* const loaded = []() -> const BCrypt* {
    const HMODULE module = loadSystemLibrary(L"bcrypt.dll");
    // Static because its address is returned and must outlive this lambda.
    static BCrypt table{
        lookup<CreateHashProc>(module, "BCryptCreateHash"),
        lookup<HashDataProc>(module, "BCryptHashData"),
        lookup<FinishHashProc>(module, "BCryptFinishHash"),
        lookup<DestroyHashProc>(module, "BCryptDestroyHash"),
        nullptr,
    };
    auto* openProvider = lookup<OpenProviderProc>(module, "BCryptOpenAlgorithmProvider");
    if (openProvider == nullptr || table.createHash == nullptr || table.hashData == nullptr ||
        table.finishHash == nullptr || table.destroyHash == nullptr) {
      return nullptr;
    }
    // A negative NTSTATUS is a failure; zero and positive values count as success.
    if (openProvider(&table.sha256, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) return nullptr;
    return &table;
  }();
  return loaded;
}

std::unexpected<Error> hashError(std::string_view step, NTSTATUS status) {
  const auto code = static_cast<std::uint32_t>(status);
  // The highest byte goes first so that the text reads like the number: status 0xC000000D is shown
  // as c000000d.
  const std::string bytes{static_cast<char>(code >> 24), static_cast<char>(code >> 16),
                          static_cast<char>(code >> 8), static_cast<char>(code)};
  return fail(format("SHA-256: %s falló (estado 0x%s)", step, lowerHex(bytes)), code);
}

}  // namespace

Result<Sha256> Sha256::create() {
  const BCrypt* api = bcrypt();
  if (api == nullptr) return fail("SHA-256: no se pudo cargar bcrypt.dll");
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The provider allocates the hash object itself when given no buffer.
  if (const NTSTATUS status = api->createHash(api->sha256, &hash, nullptr, 0, nullptr, 0, 0);
      status < 0) {
    return hashError("BCryptCreateHash", status);
  }
  return Sha256(hash);
}

// The source is left with a null handle, so its destructor does nothing and the hash is destroyed
// once.
Sha256::Sha256(Sha256&& other) noexcept : hash_(std::exchange(other.hash_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
  if (this != &other) {
    // A non-null hash_ can only come from create(), which needs the table loaded, so bcrypt() is
    // not null here. The old hash must go before its handle is overwritten, or it would leak.
    if (hash_ != nullptr) bcrypt()->destroyHash(hash_);
    hash_ = std::exchange(other.hash_, nullptr);
  }
  return *this;
}

Sha256::~Sha256() {
  if (hash_ != nullptr) bcrypt()->destroyHash(hash_);
}

Status Sha256::add(std::string_view bytes) {
  auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
  while (!bytes.empty()) {
    // The provider takes a 32-bit length, so longer input goes in pieces of at most 1 GiB: 2.5 GiB
    // takes three calls. Empty input makes no call and succeeds.
    const ULONG chunk = static_cast<ULONG>(std::min<size_t>(bytes.size(), 1u << 30));
    if (const NTSTATUS status = bcrypt()->hashData(hash_, data, chunk, 0); status < 0) {
      return hashError("BCryptHashData", status);
    }
    data += chunk;
    bytes.remove_prefix(chunk);
  }
  return {};
}

// The handle stays in hash_ after the digest is taken, and the destructor still releases it.
Result<std::string> Sha256::finish() {
  std::array<char, 32> digest{};
  if (const NTSTATUS status = bcrypt()->finishHash(
          hash_, reinterpret_cast<PUCHAR>(digest.data()), digest.size(), 0);
      status < 0) {
    return hashError("BCryptFinishHash", status);
  }
  return std::string(digest.data(), digest.size());
}

Result<std::string> Sha256::finishHex() {
  auto digest = finish();
  if (!digest) return digest;
  return lowerHex(*digest);
}

Result<std::string> randomHex(std::size_t bytes) {
  using GenRandomProc = NTSTATUS WINAPI(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG);
  // Looked up on its own, so random bytes do not depend on the SHA-256 provider having opened.
  static GenRandomProc* const genRandom =
      lookup<GenRandomProc>(loadSystemLibrary(L"bcrypt.dll"), "BCryptGenRandom");
  if (genRandom == nullptr) return fail("no se pudo cargar BCryptGenRandom de bcrypt.dll");
  std::string random(bytes, '\0');
  // The system-preferred generator flag requires the null algorithm handle. Asking for 16 bytes
  // yields 32 digits.
  if (const NTSTATUS status = genRandom(nullptr, reinterpret_cast<PUCHAR>(random.data()),
                                        static_cast<ULONG>(random.size()),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG);
      status < 0) {
    return fail("BCryptGenRandom falló", static_cast<std::uint32_t>(status));
  }
  return lowerHex(random);
}

}  // namespace qd
