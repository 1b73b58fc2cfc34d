/*
 * Runs one blocking HTTPS GET per call on a curl handle made for that call. While
 * curl_easy_perform runs, curl hands each piece of the body to on_data, which collects it in a
 * Sink on get's stack. Afterwards get reads the sink's flag and curl's result code to decide
 * between an error text and a response. The handle and the header list have owners, so an early
 * return frees them too.
 */
#include "platform/linux/curl_http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>

namespace marvolin::desktop::platform::linux_os {

namespace {

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// What on_data and get share for one transfer. The body never grows past cap, because the check
// comes before the append.
struct Sink {
    CURL* curl = nullptr;
    std::string body;
    std::size_t cap = 0;
    bool over_cap = false;
    bool reserved = false;
};

// Room for the whole body before its first byte: the announced length, else the cap. A body
// that grew by doubling would be copied on each step and could need twice its size at once;
// reserved room that is never written costs no memory.
void reserve_body(Sink& sink) {
    sink.reserved = true;
    // The value stays negative when the server announces no length. With a cap of 1000, an
    // announced 300 reserves 300 bytes and no announcement reserves 1000.
    curl_off_t announced = -1;
    curl_easy_getinfo(sink.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    const std::size_t room =
        announced >= 0 ? std::min(static_cast<std::size_t>(announced), sink.cap) : sink.cap;
    try {
        sink.body.reserve(room);
    } catch (const std::bad_alloc&) {
        // Where the system refuses the room up front, the body grows as it comes.
    }
}

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    // A body that fills the cap exactly is accepted: with cap 10 and 8 bytes held, a piece of 2
    // fits, while a piece of 3 is refused whole.
    if (sink->body.size() + n > sink->cap) {
        sink->over_cap = true;
        return 0;  // aborts the transfer
    }
    // Done at the first piece because the response headers, and with them the length, have arrived
    // by then.
    if (!sink->reserved) {
        reserve_body(*sink);
    }
    sink->body.append(data, n);
    return n;
}

void init_curl_once() {
    static std::once_flag once;
    // curl's global setup must not run twice at once, so threads making their first requests
    // together wait here for a single run.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

constexpr long kMaxRedirects = 10;

}  // namespace

CurlHttpClient::CurlHttpClient(std::string user_agent, std::optional<std::filesystem::path> ca_file,
                               HttpLimits limits)
    : user_agent_(std::move(user_agent)), ca_file_(std::move(ca_file)), limits_(limits) {}

Result<HttpResponse, std::string> CurlHttpClient::get(const HttpGet& request) {
    init_curl_once();
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) {
        return fail(std::string("could not start an HTTP request"));
    }
    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const auto& [name, value] : request.headers) {
        const std::string line = name + ": " + value;
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (next == nullptr) {
            return fail(std::string("could not start an HTTP request"));
        }
        (void)headers.release();
        // The append returns the head of the same list, so the old pointer is released first; a
        // plain reset would free the list that next points to.
        headers.reset(next);
    }
    Sink sink{.curl = curl.get(), .cap = request.max_body_bytes};
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (ca_file_) {
        curl_easy_setopt(c, CURLOPT_CAINFO, ca_file_->c_str());
    }
    curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent_.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // This stops a transfer whose announced length is too big; on_data catches bodies that
    // announce none.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    // Keeps curl from using signals for its timeouts, which would disturb a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits_.connect.count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits_.low_speed_bytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits_.low_speed_time.count()));

    const CURLcode rc = curl_easy_perform(c);
    // Tested before the general failure, since an abort by on_data reaches us as a mere write
    // error that says nothing of the limit.
    if (sink.over_cap || rc == CURLE_FILESIZE_EXCEEDED) {
        return fail("the response from " + request.url + " is larger than " +
                    std::to_string(request.max_body_bytes) + " bytes");
    }
    if (rc != CURLE_OK) {
        // The buffer holds curl's detailed message if it wrote one; otherwise the general text for
        // the code is used.
        return fail(std::string(error[0] != '\0' ? error : curl_easy_strerror(rc)));
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return HttpResponse{static_cast<unsigned>(status), std::move(sink.body)};
}

}  // namespace marvolin::desktop::platform::linux_os
