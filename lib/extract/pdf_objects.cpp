#include "extract/pdf_objects.h"

// qpdf's headers warn unless told which PointerHolder transition the code is written for (4: std::shared_ptr).
#define POINTERHOLDER_TRANSITION 4
#include <fcntl.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "extract/extract_error.h"

namespace lumora::extract {

namespace {

// Counts what a stream decodes to and stops the decoding once past the limit (qpdf catches the exception and
// reports the stream as not fully decoded; the count is what matters here).
class CountingSink final : public Pipeline {
public:
    explicit CountingSink(std::uint64_t limit) : Pipeline("count", nullptr), limit_(limit) {}
    void write(unsigned char const*, size_t len) override {
        bytes += len;
        if (bytes > limit_) throw std::length_error("stream passes its ceiling");
    }
    void finish() override {}
    std::uint64_t bytes = 0;

private:
    std::uint64_t limit_;
};

// The names a content stream uses as operands (`/F1 12 Tf`, `/Im0 Do`, `/GS1 gs`, …), read as the stream
// decodes, skipping strings and comments, and only up to `limit` decoded bytes (past it, the decoding stops as with
// CountingSink). The resources a page draws are those its contents name.
class NameScanner final : public Pipeline {
public:
    explicit NameScanner(std::uint64_t limit) : Pipeline("names", nullptr), limit_(limit) {}
    void write(unsigned char const* data, size_t len) override {
        bytes_ += len;
        for (size_t i = 0; i < len; ++i) take(static_cast<char>(data[i]));
        if (bytes_ > limit_) throw std::length_error("stream passes its ceiling");
    }
    void finish() override { end_name(); }
    std::set<std::string> names;

private:
    static bool delimiter(char c) {
        return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0' || c == '(' || c == ')' ||
               c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' || c == '%';
    }
    void end_name() {
        if (in_name_) names.insert("/" + name_);
        in_name_ = false;
        name_.clear();
    }
    void take(char c) {
        if (inline_image_) {
            // An inline image's data runs to "EI" between white space, and may hold any byte.
            tail_ = (tail_ << 8) | static_cast<unsigned char>(c);
            if ((tail_ & 0xffffff) == ((std::uint32_t('E') << 16) | (std::uint32_t('I') << 8) | ' ') ||
                (tail_ & 0xffffff) == ((std::uint32_t('E') << 16) | (std::uint32_t('I') << 8) | '\n') ||
                (tail_ & 0xffffff) == ((std::uint32_t('E') << 16) | (std::uint32_t('I') << 8) | '\r'))
                inline_image_ = false;
            return;
        }
        if (comment_) {
            comment_ = c != '\n' && c != '\r';
            return;
        }
        if (string_depth_ > 0) {
            if (escaped_) escaped_ = false;
            else if (c == '\\') escaped_ = true;
            else if (c == '(') ++string_depth_;
            else if (c == ')') --string_depth_;
            return;
        }
        if (in_name_) {
            if (!delimiter(c)) {
                if (name_.size() < kMaxName) name_.push_back(c);
                return;
            }
            end_name();
        }
        if (!delimiter(c)) {
            if (word_.size() < 2) word_.push_back(c);
            else word_ = "xx";  // longer than any operator looked for
            return;
        }
        if (word_ == "ID") {
            inline_image_ = true;
            tail_ = 0;
        }
        word_.clear();
        if (c == '/') in_name_ = true;
        else if (c == '(') string_depth_ = 1;
        else if (c == '%') comment_ = true;
    }

public:
    std::uint64_t bytes() const { return bytes_; }

private:
    static constexpr std::size_t kMaxName = 127;  // the format's own limit on a name's length
    std::uint64_t limit_;
    std::uint64_t bytes_ = 0;
    std::string name_;
    std::string word_;       // the regular token being read, up to two characters
    std::uint32_t tail_ = 0; // the last bytes of an inline image's data
    bool inline_image_ = false;
    bool in_name_ = false;
    bool comment_ = false;
    bool escaped_ = false;
    int string_depth_ = 0;
};

bool is_image(QPDFObjectHandle stream) {
    auto dict = stream.getDict();
    return dict.getKey("/Subtype").isNameAndEquals("/Image");
}

bool is_page_node(QPDFObjectHandle dict) {
    auto type = dict.getKey("/Type");
    return type.isNameAndEquals("/Page") || type.isNameAndEquals("/Pages");
}

constexpr int max_walk_depth = 64;

// How much of one content stream is decoded to find the names it uses: far more than any real page's contents, and
// a bomb stops here.
constexpr std::uint64_t kMaxNameScanBytes = 16u << 20;
constexpr std::uint64_t kMaxTotalNameScanBytes = 256u << 20;

// The page's own `key`, else the nearest ancestor's in the page tree (how /Resources is inherited). The page
// helpers of qpdf do the same, but their classes bring qpdf's type information into the program, which is then
// linked to qpdf at start instead of loading it on first use.
QPDFObjectHandle inherited_attribute(QPDFObjectHandle node, const std::string& key) {
    std::set<QPDFObjGen> seen;
    for (int depth = 0; node.isDictionary() && depth <= max_walk_depth; ++depth) {
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second) break;
        auto value = node.getKey(key);
        if (!value.isNull()) return value;
        node = node.getKey("/Parent");
    }
    return QPDFObjectHandle::newNull();
}

}  // namespace

struct PdfStreamGauge::Impl {
    QPDF pdf;
    std::vector<QPDFObjectHandle> pages;
    std::map<QPDFObjGen, std::uint64_t> measured;  // decoded size, at most the ceiling + 1

    // Adds the decoded size of every stream reachable from `handle` (images and page nodes aside) to `cost`,
    // stopping once the cost passes the ceiling.
    void walk(QPDFObjectHandle handle, int depth, std::set<QPDFObjGen>& seen, std::uint64_t ceiling, PageCost& cost) {
        if (cost.exceeded || depth > max_walk_depth) return;
        if (handle.isIndirect() && !seen.insert(handle.getObjGen()).second) return;
        if (handle.isStream()) {
            if (is_image(handle)) return;
            cost.bytes += measure(handle, ceiling, cost);
            if (cost.bytes > ceiling) {
                cost.exceeded = true;
                return;
            }
            walk(handle.getDict(), depth + 1, seen, ceiling, cost);
        } else if (handle.isDictionary()) {
            if (depth > 0 && is_page_node(handle)) return;
            for (const auto& key : handle.getKeys()) {
                if (key == "/Parent") continue;
                walk(handle.getKey(key), depth + 1, seen, ceiling, cost);
            }
        } else if (handle.isArray()) {
            for (int i = 0, n = handle.getArrayNItems(); i < n; ++i)
                walk(handle.getArrayItem(i), depth + 1, seen, ceiling, cost);
        }
    }

    // The streams text is read from when `handle` is drawn, each once across all calls sharing `seen`: a content
    // stream itself, and of its resources only those it names (an unused resource, however large, is never
    // read). `resources` is the dictionary the stream's names refer to.
    void collect_drawn(QPDFObjectHandle contents, QPDFObjectHandle resources, int depth, std::set<QPDFObjGen>& seen,
                       std::vector<QPDFObjectHandle>& out) {
        if (depth > max_walk_depth) return;
        std::set<std::string> names;
        std::vector<QPDFObjectHandle> parts;
        if (contents.isArray()) {
            for (int i = 0, n = contents.getArrayNItems(); i < n; ++i) parts.push_back(contents.getArrayItem(i));
        } else {
            parts.push_back(contents);
        }
        for (auto& part : parts) {
            if (!part.isStream()) continue;
            const bool first = !part.isIndirect() || seen.insert(part.getObjGen()).second;
            if (first) out.push_back(part);
            names_of(part, names);
        }
        if (!resources.isDictionary()) return;
        for (const auto& category : resources.getKeys()) {
            auto entries = resources.getKey(category);
            if (!entries.isDictionary()) continue;
            for (const auto& name : entries.getKeys())
                if (names.contains(name)) collect_resource(entries.getKey(name), depth + 1, seen, out);
        }
    }

    // A resource the contents name: a form is drawn as contents of its own; anything else (a font with its
    // programs and character procedures, a pattern, a shading) counts whole.
    void collect_resource(QPDFObjectHandle handle, int depth, std::set<QPDFObjGen>& seen,
                          std::vector<QPDFObjectHandle>& out) {
        if (depth > max_walk_depth) return;
        if (handle.isStream() && handle.getDict().getKey("/Subtype").isNameAndEquals("/Form")) {
            if (handle.isIndirect() && seen.contains(handle.getObjGen())) return;
            auto own = handle.getDict().getKey("/Resources");
            collect_drawn(handle, own, depth + 1, seen, out);
            return;
        }
        collect(handle, depth, seen, out);
    }

    // Every non-image stream reachable from `handle`, each once across all calls sharing `seen`.
    void collect(QPDFObjectHandle handle, int depth, std::set<QPDFObjGen>& seen, std::vector<QPDFObjectHandle>& out) {
        if (depth > max_walk_depth) return;
        if (handle.isIndirect() && !seen.insert(handle.getObjGen()).second) return;
        if (handle.isStream()) {
            if (is_image(handle)) return;
            out.push_back(handle);
            collect(handle.getDict(), depth + 1, seen, out);
        } else if (handle.isDictionary()) {
            if (depth > 0 && is_page_node(handle)) return;
            for (const auto& key : handle.getKeys()) {
                if (key == "/Parent") continue;
                collect(handle.getKey(key), depth + 1, seen, out);
            }
        } else if (handle.isArray()) {
            for (int i = 0, n = handle.getArrayNItems(); i < n; ++i)
                collect(handle.getArrayItem(i), depth + 1, seen, out);
        }
    }

    // The names `stream` uses, added to `names`; read at most once per stream and never past the scan bound.
    void names_of(QPDFObjectHandle stream, std::set<std::string>& names) {
        std::set<std::string>* known = nullptr;
        if (stream.isIndirect()) {
            auto [at, fresh] = stream_names.try_emplace(stream.getObjGen());
            known = &at->second;
            if (!fresh) {
                names.insert(known->begin(), known->end());
                return;
            }
        }
        // Past the document's scan budget (a file of many distinct bombs), pages count their contents alone.
        if (scanned >= kMaxTotalNameScanBytes) return;
        NameScanner scanner(std::min(kMaxNameScanBytes, kMaxTotalNameScanBytes - scanned));
        try {
            stream.pipeStreamData(&scanner, 0, qpdf_dl_specialized, true);
        } catch (const std::exception&) {
            // What was read before the stream failed or passed its bound is what counts.
        }
        scanner.finish();
        scanned += scanner.bytes();
        if (known != nullptr) *known = scanner.names;
        names.insert(scanner.names.begin(), scanner.names.end());
    }

    // The streams a page's text is read from: its contents and the resources they name (inherited ones too),
    // and its annotations' appearances with the resources those name.
    void collect_page(QPDFObjectHandle page, std::set<QPDFObjGen>& seen, std::vector<QPDFObjectHandle>& out) {
        collect_drawn(page.getKey("/Contents"), inherited_attribute(page, "/Resources"), 1, seen, out);
        auto annotations = page.getKey("/Annots");
        if (annotations.isArray())
            for (int i = 0, n = annotations.getArrayNItems(); i < n; ++i) {
                auto annotation = annotations.getArrayItem(i);
                if (annotation.isDictionary()) collect_appearance(annotation.getKey("/AP"), 1, seen, out);
            }
    }

    // An appearance dictionary: its forms (one per state, or a dictionary of states) are drawn.
    void collect_appearance(QPDFObjectHandle handle, int depth, std::set<QPDFObjGen>& seen,
                            std::vector<QPDFObjectHandle>& out) {
        if (depth > 3) return;
        if (handle.isStream()) {
            collect_resource(handle, depth, seen, out);
        } else if (handle.isDictionary()) {
            for (const auto& key : handle.getKeys()) collect_appearance(handle.getKey(key), depth + 1, seen, out);
        }
    }

    std::map<QPDFObjGen, std::set<std::string>> stream_names;
    std::uint64_t scanned = 0;  // decoded bytes read for names, all streams together

    std::optional<std::uint64_t> content_bytes;

    std::uint64_t measure(QPDFObjectHandle stream, std::uint64_t ceiling, PageCost& cost) {
        const auto id = stream.getObjGen();
        if (auto known = measured.find(id); known != measured.end()) return known->second;
        CountingSink sink(ceiling);
        try {
            stream.pipeStreamData(&sink, 0, qpdf_dl_specialized, true);
        } catch (const std::exception&) {
            // A stream qpdf cannot read at all counts what it gave before failing.
        }
        auto size = std::min<std::uint64_t>(sink.bytes, ceiling + 1);
        cost.inflated += size;
        measured[id] = size;
        return size;
    }
};

PdfStreamGauge::PdfStreamGauge(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PdfStreamGauge::~PdfStreamGauge() = default;

std::unique_ptr<PdfStreamGauge> PdfStreamGauge::open(const std::filesystem::path& path) {
    auto impl = std::make_unique<Impl>();
    try {
        impl->pdf.setSuppressWarnings(true);
        impl->pdf.processFile(path.c_str());
        impl->pages = impl->pdf.getAllPages();
    } catch (const std::exception&) {
        return nullptr;
    }
    return std::unique_ptr<PdfStreamGauge>(new PdfStreamGauge(std::move(impl)));
}

std::uint64_t PdfStreamGauge::page_count() const { return impl_->pages.size(); }

std::uint64_t PdfStreamGauge::content_bytes() {
    if (impl_->content_bytes) return *impl_->content_bytes;
    std::set<QPDFObjGen> seen;
    std::vector<QPDFObjectHandle> streams;
    std::uint64_t total = 0;
    for (auto& page : impl_->pages) {
        streams.clear();
        try {
            impl_->collect_page(page, seen, streams);
        } catch (const std::exception&) {
            // What qpdf cannot resolve is not counted.
        }
        for (auto& stream : streams) {
            // The bytes as stored (no filter applied): what the file spends on the stream, never its inflated size.
            CountingSink sink(std::numeric_limits<std::uint64_t>::max());
            try {
                stream.pipeStreamData(&sink, 0, qpdf_dl_none, true);
            } catch (const std::exception&) {
            }
            total += sink.bytes;
        }
    }
    impl_->content_bytes = total;
    return total;
}

std::optional<PdfStreamGauge::PageCost> PdfStreamGauge::page_cost(std::uint64_t index, std::uint64_t ceiling) {
    if (index >= impl_->pages.size()) return std::nullopt;
    PageCost cost;
    try {
        auto page = impl_->pages[index];
        std::set<QPDFObjGen> seen;
        impl_->walk(page.getKey("/Contents"), 1, seen, ceiling, cost);
        impl_->walk(inherited_attribute(page, "/Resources"), 1, seen, ceiling, cost);
        // Annotations are drawn with the page: their appearance streams count, not what they link to.
        auto annotations = page.getKey("/Annots");
        if (annotations.isArray())
            for (int i = 0, n = annotations.getArrayNItems(); i < n && !cost.exceeded; ++i) {
                auto annotation = annotations.getArrayItem(i);
                if (annotation.isDictionary()) impl_->walk(annotation.getKey("/AP"), 1, seen, ceiling, cost);
            }
    } catch (const std::exception&) {
        // Objects qpdf cannot resolve are left to poppler, which reads what it can.
    }
    return cost;
}

// ---- repair ----

namespace {

// An unnamed temporary file: no name is left behind whatever happens to the process.
int temporary_file() {
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string name = (dir / "lumora-pdf-XXXXXX").string();
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

std::filesystem::path fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        auto n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool is_white(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The object number and generation of an "N G obj" header whose keyword starts at `at`; absent when it is none.
std::optional<std::pair<std::string, std::string>> header_before(std::string_view text, std::size_t at) {
    if (at + 3 < text.size() && !is_white(text[at + 3]) && text[at + 3] != '<') return std::nullopt;
    std::size_t i = at;
    auto skip_white = [&] {
        std::size_t start = i;
        while (i > 0 && is_white(text[i - 1])) --i;
        return i < start;
    };
    auto digits = [&] {
        std::size_t end = i;
        while (i > 0 && is_digit(text[i - 1])) --i;
        return std::string(text.substr(i, end - i));
    };
    if (!skip_white()) return std::nullopt;
    auto generation = digits();
    if (generation.empty() || !skip_white()) return std::nullopt;
    auto number = digits();
    if (number.empty() || (i > 0 && !is_white(text[i - 1]))) return std::nullopt;
    return std::pair{number, generation};
}

// The newest object whose dictionary says /Type /Catalog, as "N G": later objects of a file supersede earlier ones.
std::optional<std::string> find_catalog(const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return std::nullopt;
    constexpr std::size_t chunk = 1 << 20;
    constexpr std::size_t carry = 64 << 10;  // an object header this far before its /Catalog is still found
    std::string window;
    std::size_t scan_from = 0;
    std::optional<std::string> found;
    std::vector<char> buffer(chunk);
    for (;;) {
        auto n = std::fread(buffer.data(), 1, chunk, file);
        if (n == 0) break;
        window.append(buffer.data(), n);
        std::string_view text(window);
        for (auto hit = text.find("/Catalog", scan_from); hit != std::string_view::npos;
             hit = text.find("/Catalog", hit + 1)) {
            std::size_t before = hit;
            while (before > 0 && is_white(text[before - 1])) --before;
            if (before < 5 || text.substr(before - 5, 5) != "/Type") continue;
            for (auto keyword = text.rfind("obj", hit); keyword != std::string_view::npos && keyword > 0;
                 keyword = text.rfind("obj", keyword - 1)) {
                if (keyword >= 3 && text.substr(keyword - 3, 3) == "end") break;  // between objects
                if (auto header = header_before(text, keyword)) {
                    found = header->first + " " + header->second;
                    break;
                }
            }
        }
        if (window.size() > carry) {
            window.erase(0, window.size() - carry);
        }
        scan_from = window.size() >= 8 ? window.size() - 8 : 0;
    }
    std::fclose(file);
    return found;
}

// A copy of the file with a trailer that names `catalog` as its root, for qpdf's recovery to start from.
int copy_with_trailer(const std::filesystem::path& path, const std::string& catalog) {
    int out = temporary_file();
    if (out < 0) return -1;
    int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = in >= 0;
    std::vector<char> buffer(1 << 20);
    while (ok) {
        auto n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = write_all(out, buffer.data(), static_cast<std::size_t>(n));
    }
    if (in >= 0) ::close(in);
    const std::string trailer = "\ntrailer\n<< /Root " + catalog + " R >>\n";
    if (!ok || !write_all(out, trailer.data(), trailer.size())) {
        ::close(out);
        return -1;
    }
    return out;
}

std::unique_ptr<QPDF> load(const std::filesystem::path& path) {
    auto pdf = std::make_unique<QPDF>();
    pdf->setSuppressWarnings(true);
    pdf->processFile(path.c_str());
    return pdf;
}

// One /Pages node holding every page qpdf found, each with its inherited attributes: a damaged tree (a wrong
// /Count, a node without its /Type) reads like a sound one.
void flatten_page_tree(QPDF& pdf) {
    // A copy: pushing the attributes down may rebuild qpdf's own list.
    const std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
    if (pages.empty()) return;
    pdf.pushInheritedAttributesToPage();
    auto root = pdf.getRoot();
    auto tree = root.getKey("/Pages");
    if (!tree.isDictionary() || !tree.isIndirect()) {
        tree = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        root.replaceKey("/Pages", tree);
    }
    auto kids = QPDFObjectHandle::newArray();
    for (auto handle : pages) {
        handle.replaceKey("/Parent", tree);
        kids.appendItem(handle);
    }
    tree.replaceKey("/Type", QPDFObjectHandle::newName("/Pages"));
    tree.replaceKey("/Kids", kids);
    tree.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(pages.size())));
}

std::string without_path(std::string message, const std::string& path) {
    if (message.starts_with(path + ": ")) message.erase(0, path.size() + 2);
    return message;
}

}  // namespace

RepairedPdf::~RepairedPdf() {
    if (fd_ >= 0) ::close(fd_);
}

std::filesystem::path RepairedPdf::path() const { return fd_path(fd_); }

core::Result<RepairedPdf> repair_pdf(const std::filesystem::path& path) {
    std::unique_ptr<QPDF> pdf;
    std::string reason;
    int with_trailer = -1;
    try {
        pdf = load(path);
    } catch (const std::exception& e) {
        reason = without_path(e.what(), path.string());
    }
    if (!pdf) {
        // A file cut short lost its trailer, and qpdf's recovery needs one to find the root.
        if (auto catalog = find_catalog(path)) {
            with_trailer = copy_with_trailer(path, *catalog);
            if (with_trailer >= 0) {
                try {
                    pdf = load(fd_path(with_trailer));
                } catch (const std::exception&) {
                }
            }
        }
    }
    RepairedPdf copy_source(with_trailer);  // closes the intermediate copy on every path
    if (!pdf) return core::fail(make_error(ExtractError::Package, "qpdf could not recover the file: " + reason));
    try {
        flatten_page_tree(*pdf);
    } catch (const std::exception&) {
        // The tree stays as found; the copy still carries the rebuilt cross-references.
    }
    int out = temporary_file();
    if (out < 0) return core::fail(make_error(ExtractError::Io, std::string("temporary file: ") + std::strerror(errno)));
    RepairedPdf repaired(out);
    try {
        int write_fd = ::dup(out);
        std::FILE* file = write_fd >= 0 ? ::fdopen(write_fd, "wb") : nullptr;
        if (!file) {
            if (write_fd >= 0) ::close(write_fd);
            return core::fail(make_error(ExtractError::Io, std::string("temporary file: ") + std::strerror(errno)));
        }
        QPDFWriter writer(*pdf, "repaired", file, true);
        // Streams are copied as stored: inflating them here would hand a flate bomb its whole size.
        writer.setDecodeLevel(qpdf_dl_none);
        writer.setCompressStreams(false);
        writer.write();
    } catch (const std::exception& e) {
        return core::fail(make_error(ExtractError::Package, std::string("qpdf could not rewrite the file: ") + e.what()));
    }
    return repaired;
}

}  // namespace lumora::extract
