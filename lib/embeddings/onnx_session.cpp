#include "embeddings/onnx_session.h"

#include <dlfcn.h>
#include <onnxruntime_c_api.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/fs/os_error.h"
#include "core/fs/own_file.h"
#include "log/folders.h"
#include "log/logger.h"

static_assert(ORT_API_VERSION == 21, "the C API header must be API level 21 (see scripts/bootstrap)");

namespace lumora::embeddings {

namespace {

constexpr const char* runtime_file_name = "libonnxruntime.so.1";

// The runtime's library is opened on first use rather than linked: it is large (tens of thousands of relocations,
// several MiB touched at load) and most sessions never run a local model, so the program starts without it. It
// ships in the lib folder beside the program's bin folder.
struct LoadedRuntime {
    const OrtApi* api = nullptr;
    std::string error;  // why it could not be loaded, when api is null
};

LoadedRuntime open_runtime() {
    LoadedRuntime loaded;
    auto file = Folders::installed_library(runtime_file_name);
    if (file.empty()) file = runtime_file_name;  // the loader's own search, where the program's path is unknown
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        loaded.error = fmt::format("ONNX Runtime could not be loaded: {}", reason != nullptr ? reason : file.string());
        return loaded;
    }
    using GetApiBase = const OrtApiBase* (*)();
    auto get_api_base = reinterpret_cast<GetApiBase>(dlsym(handle, "OrtGetApiBase"));
    const OrtApiBase* base = get_api_base != nullptr ? get_api_base() : nullptr;
    loaded.api = base != nullptr ? base->GetApi(ORT_API_VERSION) : nullptr;
    if (loaded.api == nullptr) {
        loaded.error = fmt::format("ONNX Runtime at {} does not offer API level {}", file.string(), ORT_API_VERSION);
        dlclose(handle);
    }
    // Otherwise the library stays loaded for the life of the process.
    return loaded;
}

const LoadedRuntime& runtime() {
    static const LoadedRuntime loaded = open_runtime();
    return loaded;
}

// REQUIRES: environment() succeeded, which every way into a session or tensor goes through first.
const OrtApi& api() { return *runtime().api; }

// Turns a status into an error (and releases it); nullptr means success.
core::Result<void> check(OrtStatus* status) {
    if (status == nullptr) return {};
    std::string message = api().GetErrorMessage(status);
    api().ReleaseStatus(status);
    return core::fail("ONNX Runtime: " + message);
}

// One runtime environment for the process, made on first use.
core::Result<OrtEnv*> environment() {
    static std::mutex mutex;
    static OrtEnv* env = nullptr;
    std::lock_guard lock(mutex);
    if (env == nullptr) {
        if (runtime().api == nullptr) return core::fail(runtime().error);
        TRY(check(api().CreateEnv(ORT_LOGGING_LEVEL_WARNING, "lumora", &env)));
    }
    return env;
}

// A read-only mapping of an open file, dropped when destroyed. Pages come from the file as the runtime reads them,
// so a large graph is not copied into memory once more before the runtime parses it.
class MappedFile {
public:
    MappedFile() = default;
    MappedFile(MappedFile&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    MappedFile& operator=(MappedFile&&) = delete;
    MappedFile(const MappedFile&) = delete;
    ~MappedFile() {
        if (data_ != nullptr) ::munmap(data_, size_);
    }

    static core::Result<MappedFile> of(const core::UniqueFd& fd, const std::filesystem::path& path) {
        struct stat info {};
        if (::fstat(fd.get(), &info) != 0)
            return core::fail(core::Error("cannot read " + path.string()).with_cause(core::os_error(errno)));
        if (info.st_size <= 0) return core::fail(path.string() + " is empty");
        MappedFile mapped;
        void* data = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (data == MAP_FAILED)
            return core::fail(core::Error("cannot read " + path.string()).with_cause(core::os_error(errno)));
        mapped.data_ = data;
        mapped.size_ = static_cast<std::size_t>(info.st_size);
        return mapped;
    }

    const void* data() const { return data_; }
    char* bytes() const { return static_cast<char*>(data_); }
    std::size_t size() const { return size_; }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// The names external data beside a graph goes by when the exporters write it as one file.
constexpr std::array<std::string_view, 2> kExternalDataSuffixes = {".data", "_data"};

core::Result<ModelFile> open_model(const std::filesystem::path& path) {
    auto fd = core::open_own_file_for_reading(path);
    if (!fd) return core::fail(core::Error("cannot open " + path.string()).with_cause(fd.error()));
    return ModelFile{std::move(*fd), path};
}

// ---- the graph without its weights ----
//
// The runtime parses a graph into structures of its own, copying every weight's bytes, and then copies them again
// into its tensors: a graph that holds its weights (as the hub serves the embedding model) costs twice its weights
// while the session is made. Weights that a graph places in external data the runtime instead maps from their file
// and uses where they lie. So the graph is handed over with each large weight's bytes replaced by a reference to
// where they lie in the graph file itself, and with the external-data files it names replaced by the descriptors
// opened here: the runtime reads them as /proc/self/fd/<descriptor>, never by their names.

constexpr std::string_view kDescriptorFolder = "/proc/self/fd";
// Smaller weights stay in the graph: a reference costs more than it saves.
constexpr std::uint64_t kWeightBytesReferenced = 4096;

// Protocol-buffer wire format, as far as reading and rewriting a graph's weights goes.
namespace wire {

constexpr std::uint32_t kVarint = 0, kFixed64 = 1, kBytes = 2, kFixed32 = 5;

struct Field {
    std::uint64_t number = 0;
    std::uint32_t type = 0;
    std::uint64_t value = 0;                   // a varint field's value
    std::string_view bytes;                    // a length-delimited field's payload
    std::string_view whole;                    // the field as written, tag included
};

bool varint(std::string_view& in, std::uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64 && !in.empty(); shift += 7) {
        const auto byte = static_cast<unsigned char>(in.front());
        in.remove_prefix(1);
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}

// The next field of `in`; false at the end or on a malformed field (`malformed` tells which).
bool next(std::string_view& in, Field& field, bool& malformed) {
    malformed = false;
    if (in.empty()) return false;
    const auto start = in;
    std::uint64_t tag = 0;
    malformed = true;
    if (!varint(in, tag)) return false;
    field.number = tag >> 3;
    field.type = static_cast<std::uint32_t>(tag & 7);
    switch (field.type) {
        case kVarint:
            if (!varint(in, field.value)) return false;
            break;
        case kFixed64:
        case kFixed32: {
            const std::size_t size = field.type == kFixed64 ? 8 : 4;
            if (in.size() < size) return false;
            in.remove_prefix(size);
            break;
        }
        case kBytes: {
            std::uint64_t size = 0;
            if (!varint(in, size) || size > in.size()) return false;
            field.bytes = in.substr(0, static_cast<std::size_t>(size));
            in.remove_prefix(static_cast<std::size_t>(size));
            break;
        }
        default: return false;  // groups are not used by the format
    }
    field.whole = start.substr(0, start.size() - in.size());
    malformed = false;
    return true;
}

void put_varint(std::string& out, std::uint64_t value) {
    while (value >= 0x80) {
        out += static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

void put_bytes(std::string& out, std::uint64_t number, std::string_view bytes) {
    put_varint(out, number << 3 | kBytes);
    put_varint(out, bytes.size());
    out += bytes;
}

}  // namespace wire

// ONNX's field numbers: ModelProto.graph, GraphProto.initializer, TensorProto.raw_data / external_data /
// data_location, StringStringEntryProto.key / value.
constexpr std::uint64_t kModelGraph = 7, kGraphInitializer = 5, kTensorRawData = 9, kTensorExternalData = 13,
                        kTensorDataLocation = 14, kEntryKey = 1, kEntryValue = 2;
constexpr std::uint64_t kLocationExternal = 1;

std::string entry(std::string_view key, std::string_view value) {
    std::string out;
    wire::put_bytes(out, kEntryKey, key);
    wire::put_bytes(out, kEntryValue, value);
    return out;
}

// How a graph's external-data files are named once rewritten: the descriptor of each file opened beside the graph.
struct DataFiles {
    int graph_fd = -1;
    std::vector<std::pair<std::string, int>> by_name;  // the name the graph uses, its descriptor
};

// One weight of the graph rewritten; absent when it names an external file that was not opened here.
std::optional<std::string> rewrite_tensor(std::string_view tensor, std::size_t offset_in_file, const DataFiles& files) {
    std::string out;
    std::string_view in = tensor;
    wire::Field field;
    bool malformed = false;
    bool referenced = false;
    while (wire::next(in, field, malformed)) {
        if (field.number == kTensorRawData && field.type == wire::kBytes && field.bytes.size() >= kWeightBytesReferenced) {
            const auto at = offset_in_file + static_cast<std::size_t>(field.bytes.data() - tensor.data());
            wire::put_bytes(out, kTensorExternalData, entry("location", std::to_string(files.graph_fd)));
            wire::put_bytes(out, kTensorExternalData, entry("offset", std::to_string(at)));
            wire::put_bytes(out, kTensorExternalData, entry("length", std::to_string(field.bytes.size())));
            referenced = true;
            continue;
        }
        if (field.number == kTensorExternalData && field.type == wire::kBytes) {
            // {key, value}: the file the weight lies in is renamed to its descriptor.
            std::string_view pair = field.bytes;
            wire::Field part;
            std::string_view key, value;
            bool bad = false;
            while (wire::next(pair, part, bad))
                if (part.type == wire::kBytes) (part.number == kEntryKey ? key : value) = part.bytes;
            if (bad) return std::nullopt;
            if (key == "location") {
                auto file = std::find_if(files.by_name.begin(), files.by_name.end(),
                                         [&](const auto& known) { return known.first == value; });
                if (file == files.by_name.end()) return std::nullopt;
                wire::put_bytes(out, kTensorExternalData, entry(key, std::to_string(file->second)));
                continue;
            }
        }
        out += field.whole;
    }
    if (malformed) return std::nullopt;
    if (referenced) {
        wire::put_varint(out, kTensorDataLocation << 3 | wire::kVarint);
        wire::put_varint(out, kLocationExternal);
    }
    return out;
}

// The graph file's bytes with every large weight referenced where it lies rather than copied (see above); absent
// when the graph is not in the form this rewriting knows, which is then handed over as it is.
std::optional<std::string> graph_without_weights(std::string_view model, const DataFiles& files) {
    auto rewrite = [&](std::string_view message, std::uint64_t nested, auto&& inner) -> std::optional<std::string> {
        std::string out;
        std::string_view in = message;
        wire::Field field;
        bool malformed = false;
        while (wire::next(in, field, malformed)) {
            if (field.number == nested && field.type == wire::kBytes) {
                auto rewritten = inner(field.bytes, static_cast<std::size_t>(field.bytes.data() - model.data()));
                if (!rewritten) return std::nullopt;
                wire::put_bytes(out, nested, *rewritten);
            } else {
                out += field.whole;
            }
        }
        if (malformed) return std::nullopt;
        return out;
    };
    auto graph = [&](std::string_view bytes, std::size_t) {
        return rewrite(bytes, kGraphInitializer, [&](std::string_view tensor, std::size_t at) {
            return rewrite_tensor(tensor, at, files);
        });
    };
    return rewrite(model, kModelGraph, graph);
}

// Makes the session of `model` with `options`: the graph and its external data are read from descriptors opened
// here, never by name in the runtime.
core::Result<OrtSession*> create_session(OrtEnv* env, const ModelFile& model, OrtSessionOptions* options) {
    const MappedFile graph = TRY(MappedFile::of(model.fd, model.path));
    std::vector<MappedFile> data_files;
    std::vector<std::string> data_names;
    std::vector<core::UniqueFd> data_fds;
    for (std::string_view suffix : kExternalDataSuffixes) {
        const std::filesystem::path name = model.path.filename().string() + std::string(suffix);
        const std::filesystem::path file = model.path.parent_path() / name;
        auto fd = core::open_own_file_for_reading(file);
        if (!fd && core::os_error_number(fd.error()) == ENOENT) continue;
        if (!fd) return core::fail(core::Error("cannot open " + file.string()).with_cause(fd.error()));
        data_files.push_back(TRY(MappedFile::of(*fd, file)));
        data_names.push_back(name.string());
        data_fds.push_back(std::move(*fd));
    }
    // Only the graph's structure is read here: the pages of the weights it skips are never touched.
    DataFiles files{model.fd.get(), {}};
    for (std::size_t i = 0; i < data_names.size(); ++i) files.by_name.emplace_back(data_names[i], data_fds[i].get());
    if (auto stripped = graph_without_weights(std::string_view(graph.bytes(), graph.size()), files)) {
        OrtSessionOptions* referencing = nullptr;
        TRY(check(api().CloneSessionOptions(options, &referencing)));
        std::unique_ptr<OrtSessionOptions, void (*)(OrtSessionOptions*)> referencing_guard(
            referencing, [](OrtSessionOptions* o) { api().ReleaseSessionOptions(o); });
        TRY(check(api().AddSessionConfigEntry(referencing, "session.model_external_initializers_file_folder_path",
                                              std::string(kDescriptorFolder).c_str())));
        OrtSession* session = nullptr;
        auto made = check(api().CreateSessionFromArray(env, stripped->data(), stripped->size(), referencing, &session));
        if (made) return session;
        // The graph as it is still loads, at the cost of its weights twice while it does.
        log::warn("embeddings", fmt::format("Loading {} with its weights copied: {}", model.path.filename().string(),
                                            made.error().message()));
    }
    if (!data_files.empty()) {
        std::vector<const char*> names;
        std::vector<char*> buffers;
        std::vector<std::size_t> lengths;
        for (std::size_t i = 0; i < data_files.size(); ++i) {
            names.push_back(data_names[i].c_str());
            buffers.push_back(data_files[i].bytes());
            lengths.push_back(data_files[i].size());
        }
        TRY(check(api().AddExternalInitializersFromFilesInMemory(options, names.data(), buffers.data(),
                                                                 lengths.data(), names.size())));
    }
    // Names a graph gives to other external files still resolve from its own folder, not the working folder.
    const std::string folder = model.path.parent_path().string();
    TRY(check(api().AddSessionConfigEntry(options, "session.model_external_initializers_file_folder_path",
                                          folder.empty() ? "." : folder.c_str())));
    OrtSession* session = nullptr;
    TRY(check(api().CreateSessionFromArray(env, graph.data(), graph.size(), options, &session)));
    return session;
}

struct ValueHolder {
    OrtValue* value = nullptr;
    ~ValueHolder() {
        if (value != nullptr) api().ReleaseValue(value);
    }
};

}  // namespace

OnnxTensor::OnnxTensor(OnnxTensor&& other) noexcept
    : value_(std::exchange(other.value_, nullptr)), element_(other.element_), shape_(std::move(other.shape_)),
      data_(std::exchange(other.data_, nullptr)) {}

OnnxTensor& OnnxTensor::operator=(OnnxTensor&& other) noexcept {
    if (this != &other) {
        if (value_ != nullptr) api().ReleaseValue(static_cast<OrtValue*>(value_));
        value_ = std::exchange(other.value_, nullptr);
        element_ = other.element_;
        shape_ = std::move(other.shape_);
        data_ = std::exchange(other.data_, nullptr);
    }
    return *this;
}

OnnxTensor::~OnnxTensor() {
    if (value_ != nullptr) api().ReleaseValue(static_cast<OrtValue*>(value_));
}

std::size_t OnnxTensor::size() const {
    std::size_t n = 1;
    for (auto d : shape_) n *= static_cast<std::size_t>(d < 0 ? 0 : d);
    return n;
}

std::span<const float> OnnxTensor::floats() const {
    if (element_ != TensorElement::Float) return {};
    return {static_cast<const float*>(data_), size()};
}

std::span<const std::int64_t> OnnxTensor::int64s() const {
    if (element_ != TensorElement::Int64) return {};
    return {static_cast<const std::int64_t*>(data_), size()};
}

struct OnnxTensor::Access {
    static const OrtMemoryInfo* cpu() {
        static OrtMemoryInfo* info = [] {
            OrtMemoryInfo* made = nullptr;
            if (OrtStatus* status = api().CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &made)) {
                api().ReleaseStatus(status);
                return static_cast<OrtMemoryInfo*>(nullptr);
            }
            return made;
        }();
        return info;
    }

    static core::Result<OnnxTensor> over(const void* data, std::size_t bytes, std::span<const std::int64_t> shape,
                                         ONNXTensorElementDataType type, TensorElement element) {
        TRY(environment());
        if (cpu() == nullptr) return core::fail("ONNX Runtime: no CPU memory information");
        OnnxTensor tensor;
        OrtValue* value = nullptr;
        // The runtime only reads input tensors; the C API takes a non-const pointer regardless.
        TRY(check(api().CreateTensorWithDataAsOrtValue(cpu(), const_cast<void*>(data), bytes, shape.data(),
                                                       shape.size(), type, &value)));
        tensor.value_ = value;
        tensor.element_ = element;
        tensor.shape_.assign(shape.begin(), shape.end());
        tensor.data_ = data;
        return tensor;
    }

    static const void* value(const OnnxTensor& tensor) { return tensor.value_; }

    // Takes over a value the runtime made.
    static core::Result<OnnxTensor> adopt(OrtValue* value) {
        OnnxTensor tensor;
        tensor.value_ = value;
        OrtTensorTypeAndShapeInfo* info = nullptr;
        TRY(check(api().GetTensorTypeAndShape(value, &info)));
        std::size_t rank = 0;
        ONNXTensorElementDataType type{};
        auto status = check(api().GetDimensionsCount(info, &rank));
        if (status) {
            tensor.shape_.resize(rank);
            status = check(api().GetDimensions(info, tensor.shape_.data(), rank));
        }
        if (status) status = check(api().GetTensorElementType(info, &type));
        api().ReleaseTensorTypeAndShapeInfo(info);
        TRY(std::move(status));
        tensor.element_ = type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT   ? TensorElement::Float
                          : type == ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64 ? TensorElement::Int64
                                                                        : TensorElement::Other;
        if (tensor.element_ != TensorElement::Other && tensor.size() > 0) {
            void* data = nullptr;
            TRY(check(api().GetTensorMutableData(value, &data)));
            tensor.data_ = data;
        }
        return tensor;
    }
};

core::Result<OnnxTensor> OnnxTensor::over(std::span<const float> data, std::span<const std::int64_t> shape) {
    return Access::over(data.data(), data.size_bytes(), shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT,
                        TensorElement::Float);
}

core::Result<OnnxTensor> OnnxTensor::over(std::span<const std::int64_t> data, std::span<const std::int64_t> shape) {
    return Access::over(data.data(), data.size_bytes(), shape, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64,
                        TensorElement::Int64);
}

struct OnnxSession::Impl {
    OrtSession* session = nullptr;
    OrtMemoryInfo* memory = nullptr;
    OrtRunOptions* run_options = nullptr;  // null: the runtime's defaults
    bool shrink_arena = false;             // each run hands the arena's free blocks back
    std::vector<std::string> input_names;   // the ones we feed, in feeding order
    bool wants_token_types = false;
    std::string output_name;

    ~Impl() {
        if (session != nullptr) api().ReleaseSession(session);
        if (memory != nullptr) api().ReleaseMemoryInfo(memory);
        if (run_options != nullptr) api().ReleaseRunOptions(run_options);
    }
};

OnnxSession::OnnxSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OnnxSession::~OnnxSession() = default;

core::Result<std::unique_ptr<OnnxSession>> OnnxSession::load(const std::filesystem::path& model,
                                                             int intra_op_threads, SessionMemory memory,
                                                             bool spin_waiting_threads) {
    return load(TRY(open_model(model)), intra_op_threads, memory, spin_waiting_threads);
}

core::Result<std::unique_ptr<OnnxSession>> OnnxSession::load(ModelFile model, int intra_op_threads,
                                                             SessionMemory memory, bool spin_waiting_threads) {
    OrtEnv* env = TRY(environment());
    auto impl = std::make_unique<Impl>();
    OrtSessionOptions* options = nullptr;
    TRY(check(api().CreateSessionOptions(&options)));
    std::unique_ptr<OrtSessionOptions, void (*)(OrtSessionOptions*)> options_guard(
        options, [](OrtSessionOptions* o) { api().ReleaseSessionOptions(o); });
    TRY(check(api().SetIntraOpNumThreads(options, intra_op_threads)));
    TRY(check(api().SetInterOpNumThreads(options, 1)));
    TRY(check(api().SetSessionGraphOptimizationLevel(options, ORT_ENABLE_ALL)));
    TRY(check(api().AddSessionConfigEntry(options, "session.intra_op.allow_spinning", spin_waiting_threads ? "1" : "0")));
    if (memory.arena == ArenaUse::None) TRY(check(api().DisableCpuMemArena(options)));
    if (!memory.memory_pattern) TRY(check(api().DisableMemPattern(options)));
    if (memory.arena == ArenaUse::Shrunk) {
        impl->shrink_arena = true;
        TRY(check(api().CreateRunOptions(&impl->run_options)));
        TRY(check(api().AddRunConfigEntry(impl->run_options, "memory.enable_memory_arena_shrinkage", "cpu:0")));
    }
    impl->session = TRY(create_session(env, model, options));
    model.fd.close();
    TRY(check(api().CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &impl->memory)));

    OrtAllocator* allocator = nullptr;
    TRY(check(api().GetAllocatorWithDefaultOptions(&allocator)));
    auto name_at = [&](bool input, std::size_t i) -> core::Result<std::string> {
        char* raw = nullptr;
        TRY(check(input ? api().SessionGetInputName(impl->session, i, allocator, &raw)
                        : api().SessionGetOutputName(impl->session, i, allocator, &raw)));
        std::string name = raw;
        TRY(check(api().AllocatorFree(allocator, raw)));
        return name;
    };
    std::size_t inputs = 0, outputs = 0;
    TRY(check(api().SessionGetInputCount(impl->session, &inputs)));
    TRY(check(api().SessionGetOutputCount(impl->session, &outputs)));
    bool has_ids = false, has_mask = false;
    for (std::size_t i = 0; i < inputs; ++i) {
        auto name = TRY(name_at(true, i));
        if (name == "input_ids") has_ids = true;
        else if (name == "attention_mask") has_mask = true;
        else if (name == "token_type_ids") impl->wants_token_types = true;
        else return core::fail("ONNX model has an unexpected input: " + name);
    }
    if (!has_ids || !has_mask) return core::fail("ONNX model lacks input_ids or attention_mask");
    impl->input_names = {"input_ids", "attention_mask"};
    if (impl->wants_token_types) impl->input_names.push_back("token_type_ids");
    if (outputs == 0) return core::fail("ONNX model has no output");
    impl->output_name = TRY(name_at(false, 0));
    for (std::size_t i = 1; i < outputs; ++i) {
        auto name = TRY(name_at(false, i));
        if (name == "last_hidden_state") impl->output_name = name;
    }
    return std::unique_ptr<OnnxSession>(new OnnxSession(std::move(impl)));
}

core::Result<std::unique_ptr<OnnxSession>> OnnxSession::load_graph(const std::filesystem::path& path) {
    OrtEnv* env = TRY(environment());
    const ModelFile model = TRY(open_model(path));
    auto impl = std::make_unique<Impl>();
    OrtSessionOptions* options = nullptr;
    TRY(check(api().CreateSessionOptions(&options)));
    std::unique_ptr<OrtSessionOptions, void (*)(OrtSessionOptions*)> options_guard(
        options, [](OrtSessionOptions* o) { api().ReleaseSessionOptions(o); });
    impl->session = TRY(create_session(env, model, options));
    TRY(check(api().CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &impl->memory)));
    return std::unique_ptr<OnnxSession>(new OnnxSession(std::move(impl)));
}

core::Result<std::vector<OnnxTensor>> OnnxSession::run(std::span<const OnnxInput> inputs,
                                                       std::span<const char* const> outputs) const {
    std::vector<const char*> names;
    std::vector<const OrtValue*> values;
    names.reserve(inputs.size());
    values.reserve(inputs.size());
    for (const auto& input : inputs) {
        names.push_back(input.name);
        values.push_back(static_cast<const OrtValue*>(OnnxTensor::Access::value(*input.tensor)));
    }
    std::vector<OrtValue*> produced(outputs.size(), nullptr);
    auto ran = check(api().Run(impl_->session, nullptr, names.data(), values.data(), values.size(), outputs.data(),
                               outputs.size(), produced.data()));
    std::vector<OnnxTensor> results;
    results.reserve(outputs.size());
    for (OrtValue* value : produced) {
        if (value == nullptr) continue;
        auto adopted = OnnxTensor::Access::adopt(value);  // releases the value on failure too
        if (adopted && ran) results.push_back(std::move(*adopted));
        else if (!adopted && ran) ran = std::unexpected(adopted.error());
    }
    TRY(std::move(ran));
    return results;
}

OnnxRunStop::~OnnxRunStop() {
    if (options_ != nullptr) api().ReleaseRunOptions(options_);
}

void OnnxRunStop::request() {
    requested_ = true;
    (void)api().RunOptionsSetTerminate(options_);
}

void OnnxRunStop::clear() {
    requested_ = false;
    (void)api().RunOptionsUnsetTerminate(options_);
}

core::Result<std::unique_ptr<OnnxRunStop>> OnnxSession::make_run_stop() const {
    std::unique_ptr<OnnxRunStop> stop(new OnnxRunStop());
    TRY(check(api().CreateRunOptions(&stop->options_)));
    // A stopped run is no fault: the runtime's warning about it stays out of the output.
    TRY(check(api().RunOptionsSetRunLogSeverityLevel(stop->options_, ORT_LOGGING_LEVEL_ERROR)));
    if (impl_->shrink_arena) {
        TRY(check(api().AddRunConfigEntry(stop->options_, "memory.enable_memory_arena_shrinkage", "cpu:0")));
    }
    return stop;
}

core::Result<std::vector<std::vector<float>>> OnnxSession::mean_pooled(std::span<const std::int64_t> ids, std::span<const std::int64_t> mask,
                                            std::size_t batch, std::size_t sequence, OnnxRunStop* stop) const {
    const std::size_t count = batch * sequence;
    if (ids.size() != count || mask.size() != count) return core::fail("token tensor size mismatch");
    const std::int64_t shape[2] = {static_cast<std::int64_t>(batch), static_cast<std::int64_t>(sequence)};
    std::vector<std::int64_t> token_types;
    ValueHolder tensors[3];
    auto make = [&](std::span<const std::int64_t> data, ValueHolder& holder) {
        // The runtime only reads input tensors; the C API takes a non-const pointer regardless.
        return check(api().CreateTensorWithDataAsOrtValue(
            impl_->memory, const_cast<std::int64_t*>(data.data()), data.size_bytes(), shape, 2,
            ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &holder.value));
    };
    TRY(make(ids, tensors[0]));
    TRY(make(mask, tensors[1]));
    if (impl_->wants_token_types) {
        token_types.assign(count, 0);
        TRY(make(token_types, tensors[2]));
    }
    const char* input_names[3];
    const OrtValue* inputs[3];
    for (std::size_t i = 0; i < impl_->input_names.size(); ++i) {
        input_names[i] = impl_->input_names[i].c_str();
        inputs[i] = tensors[i].value;
    }
    const char* output_name = impl_->output_name.c_str();
    ValueHolder output;
    TRY(check(api().Run(impl_->session, stop != nullptr ? stop->options_ : impl_->run_options, input_names, inputs,
                        impl_->input_names.size(), &output_name, 1, &output.value)));

    OrtTensorTypeAndShapeInfo* info = nullptr;
    TRY(check(api().GetTensorTypeAndShape(output.value, &info)));
    std::size_t rank = 0;
    ONNXTensorElementDataType type{};
    auto status = check(api().GetDimensionsCount(info, &rank));
    std::int64_t dims[3] = {0, 0, 0};
    if (status && rank == 3) status = check(api().GetDimensions(info, dims, 3));
    if (status) status = check(api().GetTensorElementType(info, &type));
    api().ReleaseTensorTypeAndShapeInfo(info);
    TRY(std::move(status));
    if (rank != 3 || type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || dims[0] != shape[0] || dims[1] != shape[1] ||
        dims[2] <= 0) {
        return core::fail("ONNX model output is not a [batch, sequence, hidden] float tensor");
    }
    const float* data = nullptr;
    TRY(check(api().GetTensorMutableData(output.value, reinterpret_cast<void**>(const_cast<float**>(&data)))));
    // Mean over the positions the mask keeps, straight from the runtime's buffer.
    const auto hidden = static_cast<std::size_t>(dims[2]);
    std::vector<std::vector<float>> pooled(batch, std::vector<float>(hidden, 0.0F));
    for (std::size_t b = 0; b < batch; ++b) {
        auto& sum = pooled[b];
        std::size_t kept = 0;
        for (std::size_t t = 0; t < sequence; ++t) {
            if (mask[b * sequence + t] == 0) continue;
            ++kept;
            const float* row = data + (b * sequence + t) * hidden;
            for (std::size_t h = 0; h < hidden; ++h) sum[h] += row[h];
        }
        if (kept > 0) {
            const float scale = 1.0F / static_cast<float>(kept);
            for (auto& v : sum) v *= scale;
        }
    }
    return pooled;
}

}  // namespace lumora::embeddings
