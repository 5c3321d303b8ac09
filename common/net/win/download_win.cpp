#include <windows.h>

#include <winhttp.h>

#include <algorithm>
#include <optional>

#include "common/files/crash_point.h"
#include "common/net/download.h"
#include "common/net/chunk_pipe.h"
#include "common/files/file.h"
#include "common/files/fs.h"
#include "common/base/path.h"
#include "common/net/proxy.h"
#include "common/base/sha256.h"
#include "common/base/text.h"
#include "common/base/win/system_library.h"

namespace qd {
namespace {

using OpenProc = HINTERNET WINAPI(LPCWSTR, DWORD, LPCWSTR, LPCWSTR, DWORD);
using ConnectProc = HINTERNET WINAPI(HINTERNET, LPCWSTR, INTERNET_PORT, DWORD);
using OpenRequestProc = HINTERNET WINAPI(HINTERNET, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR,
                                         LPCWSTR*, DWORD);
using SetOptionProc = BOOL WINAPI(HINTERNET, DWORD, LPVOID, DWORD);
using SetTimeoutsProc = BOOL WINAPI(HINTERNET, int, int, int, int);
using SendRequestProc = BOOL WINAPI(HINTERNET, LPCWSTR, DWORD, LPVOID, DWORD, DWORD, DWORD_PTR);
using ReceiveResponseProc = BOOL WINAPI(HINTERNET, LPVOID);
using QueryHeadersProc = BOOL WINAPI(HINTERNET, DWORD, LPCWSTR, LPVOID, LPDWORD, LPDWORD);
using QueryDataAvailableProc = BOOL WINAPI(HINTERNET, LPDWORD);
using ReadDataProc = BOOL WINAPI(HINTERNET, LPVOID, DWORD, LPDWORD);
using CloseHandleProc = BOOL WINAPI(HINTERNET);
using CrackUrlProc = BOOL WINAPI(LPCWSTR, DWORD, DWORD, LPURL_COMPONENTS);
using GetIEProxyConfigProc = BOOL WINAPI(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG*);
using GetProxyForUrlProc = BOOL WINAPI(HINTERNET, LPCWSTR, WINHTTP_AUTOPROXY_OPTIONS*,
                                       WINHTTP_PROXY_INFO*);
using QueryAuthSchemesProc = BOOL WINAPI(HINTERNET, LPDWORD, LPDWORD, LPDWORD);
using SetCredentialsProc = BOOL WINAPI(HINTERNET, DWORD, DWORD, LPCWSTR, LPCWSTR, LPVOID);

struct WinHttp {
  HMODULE module;
  OpenProc* open;
  ConnectProc* connect;
  OpenRequestProc* openRequest;
  SetOptionProc* setOption;
  SetTimeoutsProc* setTimeouts;
  SendRequestProc* sendRequest;
  ReceiveResponseProc* receiveResponse;
  QueryHeadersProc* queryHeaders;
  QueryDataAvailableProc* queryDataAvailable;
  ReadDataProc* readData;
  CloseHandleProc* closeHandle;
  CrackUrlProc* crackUrl;
  GetIEProxyConfigProc* getIEProxyConfig;
  GetProxyForUrlProc* getProxyForUrl;
  QueryAuthSchemesProc* queryAuthSchemes;
  SetCredentialsProc* setCredentials;
};

// Null when winhttp.dll or one of its procedures is missing.
const WinHttp* winHttp() {
  static const WinHttp* const loaded = []() -> const WinHttp* {
    const HMODULE m = loadSystemLibrary(L"winhttp.dll");
    static const WinHttp table{
        m,
        lookup<OpenProc>(m, "WinHttpOpen"),
        lookup<ConnectProc>(m, "WinHttpConnect"),
        lookup<OpenRequestProc>(m, "WinHttpOpenRequest"),
        lookup<SetOptionProc>(m, "WinHttpSetOption"),
        lookup<SetTimeoutsProc>(m, "WinHttpSetTimeouts"),
        lookup<SendRequestProc>(m, "WinHttpSendRequest"),
        lookup<ReceiveResponseProc>(m, "WinHttpReceiveResponse"),
        lookup<QueryHeadersProc>(m, "WinHttpQueryHeaders"),
        lookup<QueryDataAvailableProc>(m, "WinHttpQueryDataAvailable"),
        lookup<ReadDataProc>(m, "WinHttpReadData"),
        lookup<CloseHandleProc>(m, "WinHttpCloseHandle"),
        lookup<CrackUrlProc>(m, "WinHttpCrackUrl"),
        lookup<GetIEProxyConfigProc>(m, "WinHttpGetIEProxyConfigForCurrentUser"),
        lookup<GetProxyForUrlProc>(m, "WinHttpGetProxyForUrl"),
        lookup<QueryAuthSchemesProc>(m, "WinHttpQueryAuthSchemes"),
        lookup<SetCredentialsProc>(m, "WinHttpSetCredentials"),
    };
    const bool complete = table.open && table.connect && table.openRequest && table.setOption &&
                          table.setTimeouts && table.sendRequest && table.receiveResponse &&
                          table.queryHeaders && table.queryDataAvailable && table.readData && table.closeHandle &&
                          table.crackUrl && table.getIEProxyConfig && table.getProxyForUrl &&
                          table.queryAuthSchemes && table.setCredentials;
    return complete ? &table : nullptr;
  }();
  return loaded;
}

// A WinHTTP handle, closed when it goes out of scope.
class Internet {
 public:
  explicit Internet(HINTERNET h) : h_(h) {}
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
  ~Internet() {
    if (h_ != nullptr) winHttp()->closeHandle(h_);
  }
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_;
};

// Frees the strings WinHTTP hands over with GlobalAlloc.
class GlobalText {
 public:
  explicit GlobalText(LPWSTR text) : text_(text) {}
  GlobalText(const GlobalText&) = delete;
  GlobalText& operator=(const GlobalText&) = delete;
  ~GlobalText() {
    if (text_ != nullptr) GlobalFree(text_);
  }
  std::wstring value() const { return text_ == nullptr ? std::wstring() : std::wstring(text_); }

 private:
  LPWSTR text_;
};

// The one overall limit. WinHTTP knows only limits per phase (name resolution, connecting,
// sending, the wait for the headers, each read), so every phase is given what is left.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit)
      : limit_(limit), end_(std::chrono::steady_clock::now() + limit) {}
  bool passed() const { return std::chrono::steady_clock::now() >= end_; }
  // Rounded up, so that a phase's own limit never ends before the deadline; at least 1,
  // because WinHTTP reads 0 as "wait for ever".
  int leftMs() const {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        end_ - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 1, 0x7FFFFFFF));
  }
  std::chrono::milliseconds limit() const { return limit_; }

 private:
  std::chrono::milliseconds limit_;
  std::chrono::steady_clock::time_point end_;
};

class Transfer {
 public:
  Transfer(const WinHttp& api, std::string_view url, std::chrono::milliseconds limit)
      : api_(api), url_(url), deadline_(limit) {}

  Status send();
  Result<DWORD> status();
  // The body's length as the server announced it; nullopt when it did not.
  std::optional<std::uint64_t> contentLength();
  // Reads the body to its end, handing each chunk (a string holding just its bytes) to `sink`,
  // which may take it and leave another buffer; stops at the sink's first error.
  // `arrived` hears the bytes of every read as it is made, long before a chunk is complete.
  template <class Sink, class Arrived>
  Status readBody(Sink&& sink, Arrived&& arrived);

 private:
  std::unexpected<Error> error(DWORD code) const;
  std::unexpected<Error> timedOut() const;
  Status limitNextPhase();
  Status sendAndReceive();
  Status giveProxyCredentials();
  Result<bool> answerProxyChallenge();
  // limitNextPhase() when the limits were last set more than kRelimitEvery ago: setting them
  // costs two calls, and a body comes in thousands of reads.
  Status limitIfStale();
  static constexpr std::chrono::milliseconds kRelimitEvery{100};
  void useAutomaticProxy(bool autoDetect, const std::wstring& autoConfigUrl);

  const WinHttp& api_;
  std::string url_;
  Deadline deadline_;
  std::optional<Internet> session_, connection_, request_;
  std::optional<ProxyCredentials> proxyCredentials_;
  std::chrono::steady_clock::time_point limitedAt_;
};

std::string winHttpMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      winHttp()->module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) text = std::string(trimSpace(toUtf8({buffer, length})));
  if (buffer != nullptr) LocalFree(buffer);
  return text.empty() ? format("error de WinHTTP %d", static_cast<unsigned long>(code)) : text;
}

std::unexpected<Error> Transfer::timedOut() const {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(deadline_.limit());
  return fail(format("GET %s: la descarga no terminó en %d segundos", url_,
                     static_cast<long long>(seconds.count())),
              ERROR_WINHTTP_TIMEOUT);
}

std::unexpected<Error> Transfer::error(DWORD code) const {
  // Every phase waits at most until the deadline, so a phase that timed out reached it.
  // (Wine reports a read that timed out with the socket's own code.)
  constexpr DWORD kSocketTimedOut = 10060;  // WSAETIMEDOUT
  if (code == ERROR_WINHTTP_TIMEOUT || code == kSocketTimedOut || deadline_.passed()) {
    return timedOut();
  }
  return fail(format("GET %s: %s", url_, winHttpMessage(code)), code);
}

Status Transfer::limitNextPhase() {
  if (deadline_.passed()) return timedOut();
  int left = deadline_.leftMs();
  HINTERNET request = request_->get();
  // The wait for the response headers has its own option, which WinHttpSetTimeouts leaves
  // alone (under Wine it is unlimited by default).
  if (!api_.setTimeouts(request, left, left, left, left) ||
      !api_.setOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &left, sizeof left)) {
    return error(GetLastError());
  }
  limitedAt_ = std::chrono::steady_clock::now();
  return {};
}

// A phase then may wait up to kRelimitEvery past the deadline, and no more.
Status Transfer::limitIfStale() {
  if (deadline_.passed()) return timedOut();
  if (std::chrono::steady_clock::now() - limitedAt_ < kRelimitEvery) return {};
  return limitNextPhase();
}

struct ProxyChoice {
  DWORD access = WINHTTP_ACCESS_TYPE_NO_PROXY;
  std::wstring server, bypass;
  // Windows set to find its proxy itself (WPAD, or a PAC script's address).
  bool autoDetect = false;
  std::wstring autoConfigUrl;
  std::optional<ProxyCredentials> credentials;  // written in the environment's proxy URL
};

Result<ProxyChoice> chooseProxy(const WinHttp& api) {
  auto environment = proxyFromEnvironment("https");
  if (!environment) return std::unexpected(environment.error());
  ProxyChoice choice;
  if (*environment) {
    if (!(*environment)->server.empty()) {
      choice.access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
      choice.server = toWide((*environment)->server);
      choice.bypass = toWide((*environment)->bypass);
      choice.credentials = (*environment)->credentials;
    }
    return choice;
  }
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
  if (!api.getIEProxyConfig(&user)) {
    // No per-user setting: the machine's WinHTTP setting (netsh winhttp).
    choice.access = WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
    return choice;
  }
  const GlobalText autoConfigUrl(user.lpszAutoConfigUrl), server(user.lpszProxy),
      bypass(user.lpszProxyBypass);
  choice.autoDetect = user.fAutoDetect != FALSE;
  choice.autoConfigUrl = autoConfigUrl.value();
  choice.server = server.value();
  if (!choice.server.empty()) {
    choice.access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    choice.bypass = bypass.value();
  }
  return choice;
}

// Asks WinHTTP for the proxy that WPAD or the PAC script names for this address; when that
// finds nothing, the session's own choice (a named proxy or none) stays.
void Transfer::useAutomaticProxy(bool autoDetect, const std::wstring& autoConfigUrl) {
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (autoDetect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (!autoConfigUrl.empty()) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = autoConfigUrl.c_str();
  }
  options.fAutoLogonIfChallenged = TRUE;
  // Finding the proxy (a DNS or DHCP query, a PAC script's download) counts against the
  // deadline too.
  const int left = deadline_.leftMs();
  api_.setTimeouts(session_->get(), left, left, left, left);
  WINHTTP_PROXY_INFO info{};
  if (!api_.getProxyForUrl(session_->get(), toWide(url_).c_str(), &options, &info)) return;
  const GlobalText proxy(info.lpszProxy), bypass(info.lpszProxyBypass);
  api_.setOption(request_->get(), WINHTTP_OPTION_PROXY, &info, sizeof info);
}

Status Transfer::send() {
  const std::wstring wideUrl = toWide(url_);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
  if (!api_.crackUrl(wideUrl.c_str(), 0, 0, &parts)) return error(GetLastError());
  if (parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return fail(format("GET %s: solo se descarga por HTTPS", url_));
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);

  auto proxy = chooseProxy(api_);
  if (!proxy) return std::unexpected(proxy.error());
  const std::wstring agent = toWide(downloadUserAgent());
  session_.emplace(api_.open(agent.c_str(), proxy->access,
                             proxy->server.empty() ? WINHTTP_NO_PROXY_NAME : proxy->server.c_str(),
                             proxy->bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : proxy->bypass.c_str(),
                             0));
  if (!*session_) return error(GetLastError());
  connection_.emplace(api_.connect(session_->get(), host.c_str(), parts.nPort, 0));
  if (!*connection_) return error(GetLastError());
  request_.emplace(api_.openRequest(connection_->get(), L"GET", path.c_str(), nullptr,
                                    WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                    WINHTTP_FLAG_SECURE));
  if (!*request_) return error(GetLastError());
  // No cookies are kept. Nor is the connection: each download is one request on its own,
  // and a pooled connection that a later download picks up again fails under Wine.
  DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_KEEP_ALIVE;
  if (!api_.setOption(request_->get(), WINHTTP_OPTION_DISABLE_FEATURE, &features,
                      sizeof features)) {
    return error(GetLastError());
  }
  if (proxy->autoDetect || !proxy->autoConfigUrl.empty()) {
    useAutomaticProxy(proxy->autoDetect, proxy->autoConfigUrl);
  }
  // Credentials written in the proxy's URL go with the first request, as Basic credentials,
  // as curl sends them; a proxy that still answers 407 is asked once more.
  proxyCredentials_ = proxy->credentials;
  if (auto given = giveProxyCredentials(); !given) return given;

  if (auto sent = sendAndReceive(); !sent) return sent;
  auto answered = answerProxyChallenge();
  if (!answered) return std::unexpected(answered.error());
  if (*answered) return sendAndReceive();
  return {};
}

Status Transfer::giveProxyCredentials() {
  if (!proxyCredentials_) return {};
  const std::wstring user = toWide(proxyCredentials_->user);
  const std::wstring password = toWide(proxyCredentials_->password);
  if (!api_.setCredentials(request_->get(), WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                           user.c_str(), password.c_str(), nullptr)) {
    return error(GetLastError());
  }
  return {};
}

Status Transfer::sendAndReceive() {
  if (auto limited = limitNextPhase(); !limited) return limited;
  if (!api_.sendRequest(request_->get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                        WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    return error(GetLastError());
  }
  // Redirects are followed inside this call.
  if (auto limited = limitNextPhase(); !limited) return limited;
  if (!api_.receiveResponse(request_->get(), nullptr)) return error(GetLastError());
  if (deadline_.passed()) return timedOut();
  return {};
}

// A proxy that answered 407 although the credentials went with the request (a WinHTTP that
// only sends them when challenged) gets them once more, if it takes Basic; true when the
// request is to be sent again. A second 407 is the answer.
Result<bool> Transfer::answerProxyChallenge() {
  if (!proxyCredentials_) return false;
  auto code = status();
  if (!code) return std::unexpected(code.error());
  if (*code != HTTP_STATUS_PROXY_AUTH_REQ) return false;
  DWORD supported = 0, first = 0, target = 0;
  if (!api_.queryAuthSchemes(request_->get(), &supported, &first, &target) ||
      (supported & WINHTTP_AUTH_SCHEME_BASIC) == 0) {
    return false;
  }
  if (auto given = giveProxyCredentials(); !given) return std::unexpected(given.error());
  proxyCredentials_.reset();
  return true;
}

Result<DWORD> Transfer::status() {
  DWORD code = 0, size = sizeof code;
  if (!api_.queryHeaders(request_->get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                         WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX)) {
    return error(GetLastError());
  }
  return code;
}

std::optional<std::uint64_t> Transfer::contentLength() {
  // As text: a length above 4 GiB does not fit the header's numeric form.
  wchar_t text[32] = {};
  DWORD size = sizeof text;
  if (!api_.queryHeaders(request_->get(), WINHTTP_QUERY_CONTENT_LENGTH,
                         WINHTTP_HEADER_NAME_BY_INDEX, text, &size, WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  return parseContentLength(toUtf8(text));
}

template <class Sink, class Arrived>
Status Transfer::readBody(Sink&& sink, Arrived&& arrived) {
  // The pieces WinHTTP hands over are small (one TLS record); they are gathered into larger
  // chunks for the sink, since every write to the file has a cost of its own.
  constexpr std::size_t kChunkSize = 1 << 20;
  std::string chunk(kChunkSize, '\0');
  size_t filled = 0;
  for (;;) {
    // Wait (within the deadline) for some bytes, then read only those: a read of more than
    // has arrived may wait for the rest, piece by piece, past the deadline.
    if (auto limited = limitIfStale(); !limited) return limited;
    DWORD available = 0;
    if (!api_.queryDataAvailable(request_->get(), &available)) return error(GetLastError());
    if (deadline_.passed()) return timedOut();
    DWORD got = 0;
    if (available > 0) {
      const DWORD wanted = std::min<DWORD>(available, static_cast<DWORD>(chunk.size() - filled));
      if (!api_.readData(request_->get(), chunk.data() + filled, wanted, &got)) {
        return error(GetLastError());
      }
      filled += got;
      arrived(got);
    }
    const bool ended = got == 0;
    if (filled == chunk.size() || (ended && filled > 0)) {
      chunk.resize(filled);
      if (auto taken = sink(chunk); !taken) return taken;  // it may swap the buffer
      chunk.resize(kChunkSize);
      filled = 0;
    }
    if (ended) return {};
  }
}

bool sameDigest(std::string_view computed, std::string_view expected) {
  return std::ranges::equal(computed, expected, [](char a, char b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
  });
}

}  // namespace

Status download(std::string_view url, std::string_view destination,
                std::string_view expectedDigest, std::chrono::milliseconds timeLimit,
                const ProgressFn& onProgress, std::uint64_t sizeLimit) {
  const WinHttp* api = winHttp();
  if (api == nullptr) return fail(format("GET %s: no se pudo cargar winhttp.dll", url));
  // The handles are closed on every way out, the body's included.
  Transfer transfer(*api, url, timeLimit);
  if (auto sent = transfer.send(); !sent) return sent;
  auto status = transfer.status();
  if (!status) return std::unexpected(status.error());
  if (*status != HTTP_STATUS_OK) return fail(httpStatusText(static_cast<int>(*status)));
  const std::optional<std::uint64_t> length = transfer.contentLength();
  if (length && *length > sizeLimit) return fail(tooLargeText(sizeLimit));

  auto hash = Sha256::create();
  if (!hash) return std::unexpected(hash.error());
  if (auto made = createDirectories(parentDir(destination)); !made) return made;
  const std::string part = std::string(destination) + ".part";
  auto file = File::create(part);
  if (!file) return std::unexpected(file.error());

  // Each chunk goes to the file first, then into the digest, on a thread of their own while
  // the next chunk arrives; two chunks at most wait for them.
  std::uint64_t written = 0, handed = 0, received = 0;
  ChunkPipe store(
      [&](std::string_view piece) -> Status {
        if (auto stored = file->writeAt(written, piece); !stored) return stored;
        written += piece.size();
        return hash->add(piece);
      },
      2);
  Status copied = transfer.readBody(
      [&](std::string& chunk) -> Status {
        // A server that sends past the limit is stopped here, before the chunk is kept.
        if (chunk.size() > sizeLimit - handed) return fail(tooLargeText(sizeLimit));
        handed += chunk.size();
        return store.put(chunk);
      },
      // Every read counts: on a slow line a whole chunk can take many seconds to gather.
      [&](std::size_t got) {
        received += got;
        if (onProgress) onProgress(received, length.value_or(0));
      });
  // A failed write stopped the copy before anything the read did after it.
  if (Status stored = store.finish(); !stored) copied = stored;
  // Whole on the disk before it takes its final name, as every archive of ours.
  if (copied) copied = file->flushAndClose();
  if (!copied) {
    (void)file->close();
    (void)removeEntry(part);
    return copied;
  }

  auto digest = hash->finishHex();
  if (!digest || !sameDigest(*digest, expectedDigest)) {
    (void)removeEntry(part);
    if (!digest) return std::unexpected(digest.error());
    return fail(format("SHA-256 no coincide: %s", *digest));
  }
  crashPoint("download-written", destination);
  if (auto moved = moveReplace(part, destination); !moved) return moved;
  crashPoint("download-renamed", destination);
  return {};
}

}  // namespace qd
