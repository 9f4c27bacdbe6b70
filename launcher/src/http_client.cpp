#include "http_client.h"

#include <curl/curl.h>

#include <array>
#include <memory>

namespace launcher {

namespace {

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void ensure_curl_global() {
  // curl_global_init is not thread-safe; a function-local static runs it exactly once.
  static CurlGlobal once;
  (void)once;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Headers = std::unique_ptr<curl_slist, SlistDeleter>;

void append(Headers& headers, const std::string& line) {
  curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
  if (grown != nullptr) {
    (void)headers.release();
    headers.reset(grown);
  }
}

struct BodySink {
  const HttpRequest* request;
  std::string* body;
  bool aborted = false;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t bytes = size * count;
  if (sink->request->on_body) {
    if (!sink->request->on_body(std::string_view(data, bytes))) {
      sink->aborted = true;
      return 0;
    }
  } else {
    sink->body->append(data, bytes);
  }
  return bytes;
}

// Errors that can only happen once the reply's headers are in: the reply exists, its body is cut short.
bool is_body_error(CURLcode code) {
  switch (code) {
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_WRITE_ERROR:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

struct Reason {
  long status;
  const char* phrase;
};

constexpr std::array kReasons{
    Reason{100, "Continue"},
    Reason{101, "Switching Protocols"},
    Reason{102, "Processing"},
    Reason{200, "OK"},
    Reason{201, "Created"},
    Reason{202, "Accepted"},
    Reason{203, "Non Authoritative Information"},
    Reason{204, "No Content"},
    Reason{205, "Reset Content"},
    Reason{206, "Partial Content"},
    Reason{207, "Multi-Status"},
    Reason{208, "Already Reported"},
    Reason{226, "IM Used"},
    Reason{300, "Multiple Choices"},
    Reason{301, "Moved Permanently"},
    Reason{302, "Found"},
    Reason{303, "See Other"},
    Reason{304, "Not Modified"},
    Reason{305, "Use Proxy"},
    Reason{307, "Temporary Redirect"},
    Reason{308, "Permanent Redirect"},
    Reason{400, "Bad Request"},
    Reason{401, "Unauthorized"},
    Reason{402, "Payment Required"},
    Reason{403, "Forbidden"},
    Reason{404, "Not Found"},
    Reason{405, "Method Not Allowed"},
    Reason{406, "Not Acceptable"},
    Reason{407, "Proxy Authentication Required"},
    Reason{408, "Request Timeout"},
    Reason{409, "Conflict"},
    Reason{410, "Gone"},
    Reason{411, "Length Required"},
    Reason{412, "Precondition Failed"},
    Reason{413, "Payload Too Large"},
    Reason{414, "URI Too Long"},
    Reason{415, "Unsupported Media Type"},
    Reason{416, "Range Not Satisfiable"},
    Reason{417, "Expectation Failed"},
    Reason{418, "I'm a teapot"},
    Reason{421, "Misdirected Request"},
    Reason{422, "Unprocessable Entity"},
    Reason{423, "Locked"},
    Reason{424, "Failed Dependency"},
    Reason{426, "Upgrade Required"},
    Reason{428, "Precondition Required"},
    Reason{429, "Too Many Requests"},
    Reason{431, "Request Header Fields Too Large"},
    Reason{451, "Unavailable For Legal Reasons"},
    Reason{500, "Internal Server Error"},
    Reason{501, "Not Implemented"},
    Reason{502, "Bad Gateway"},
    Reason{503, "Service Unavailable"},
    Reason{504, "Gateway Timeout"},
    Reason{505, "HTTP Version Not Supported"},
    Reason{506, "Variant Also Negotiates"},
    Reason{507, "Insufficient Storage"},
    Reason{508, "Loop Detected"},
    Reason{510, "Not Extended"},
    Reason{511, "Network Authentication Required"},
};

}  // namespace

HttpRequest get_request(std::string url, std::optional<std::string> bearer_token) {
  HttpRequest request;
  request.url = std::move(url);
  request.bearer_token = std::move(bearer_token);
  return request;
}

HttpRequest post_json_request(std::string url, std::string json_body, std::optional<std::string> bearer_token) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.json_body = std::move(json_body);
  request.bearer_token = std::move(bearer_token);
  return request;
}

std::string status_text(long status) {
  for (const auto& reason : kReasons) {
    if (reason.status == status) return std::to_string(status) + " " + reason.phrase;
  }
  return std::to_string(status) + " <unknown status code>";
}

bool is_success(long status) { return status >= 200 && status <= 299; }

tl::expected<HttpClient, std::string> HttpClient::create(HttpClientOptions options) {
  ensure_curl_global();
  CURL* handle = curl_easy_init();
  if (handle == nullptr) return tl::unexpected(std::string(curl_easy_strerror(CURLE_FAILED_INIT)));
  return HttpClient(handle, std::move(options));
}

HttpClient::HttpClient(void* handle, HttpClientOptions options) : handle_(handle), options_(std::move(options)) {}

HttpClient::HttpClient(HttpClient&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), options_(std::move(other.options_)) {}

HttpClient::~HttpClient() {
  if (handle_ != nullptr) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

tl::expected<HttpResponse, std::string> HttpClient::send(const HttpRequest& request) {
  CURL* curl = static_cast<CURL*>(handle_);
  if (curl == nullptr) return tl::unexpected(std::string(curl_easy_strerror(CURLE_FAILED_INIT)));
  curl_easy_reset(curl);

  HttpResponse response;
  BodySink sink{&request, &response.body};
  char error_buffer[CURL_ERROR_SIZE] = {};
  const bool https = request.url.rfind("https://", 0) == 0;

  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  if (!options_.use_proxy) curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");

  // Redirects: followed before the status is judged, never from https down to http, and the bearer
  // header stays with its origin (libcurl drops custom Authorization on a change of scheme, host or port
  // unless unrestricted auth is on, which it never is here).
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");

  const std::string_view anchors = options_.trust_anchors_pem ? std::string_view(*options_.trust_anchors_pem)
                                                              : builtin_trust_anchors();
  curl_blob blob{const_cast<char*>(anchors.data()), anchors.size(), CURL_BLOB_COPY};
  curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);

  Headers headers;
  append(headers, "Accept: */*");
  // A large POST would otherwise wait for a "100 Continue" that simple servers never send.
  append(headers, "Expect:");
  if (request.bearer_token) append(headers, "Authorization: Bearer " + *request.bearer_token);
  if (request.json_body) {
    append(headers, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.json_body->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.json_body->data());
  }
  if (request.method == "GET" && !request.json_body) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method != "POST") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (!request.json_body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The handle keeps pointers into this frame; detach them before returning.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);

  if (code == CURLE_OK) {
    response.status = status;
    return response;
  }
  const bool redirect_pending = status >= 300 && status <= 399;
  if (status > 0 && !redirect_pending && is_body_error(code)) {
    response.status = status;
    response.body_complete = false;
    return response;
  }
  std::string text = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
  return tl::unexpected(std::move(text));
}

}  // namespace launcher
