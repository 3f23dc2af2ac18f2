/*
 * Turns a folder into keyed contents, compresses each distinct content once, and lays the result
 * out as one byte string that a perfect hash can index. build_pack is the core: it groups equal
 * contents by digest into Value records, lets settle_values fill in their compressed bytes, then
 * writes fixed-size tables through PackWriter and appends keys, values and script hashes behind
 * them. The Value records point into the vector of files, so that vector must stay unchanged until
 * the pack is finished. Failures travel upward as text in std::expected, and the cache is pruned
 * only once the pack is assembled.
 */
#include "tools/asset_pack/pack.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <numeric>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/utils/utf8.hpp"
#include "desktop/context/asset_format.hpp"
#include "tools/asset_pack/compression.hpp"
#include "tools/asset_pack/digest.hpp"
#include "tools/asset_pack/perfect_hash.hpp"

namespace arborix::asset_pack {
namespace {

namespace fs = std::filesystem;
namespace format = context::asset_format;

// The cache file of a content digest names the compression settings too, so
// a change of settings never reuses an old value.
std::string cache_file_name(std::string_view digest) {
    return hex_text(digest) + "-q" + std::to_string(format::kBrotliQuality) + "-w" +
           std::to_string(format::kBrotliWindowBits) + ".br";
}
constexpr std::string_view kCacheSuffix = ".br";

std::expected<std::string, std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("cannot read " + utils::utf8_lossy(path.string()));
    std::ostringstream bytes;
    // An empty file makes this insertion set failbit on bytes, not on in. Only in is tested below,
    // so an empty file comes back as an empty string rather than an error.
    bytes << in.rdbuf();
    if (in.bad()) return std::unexpected("cannot read " + utils::utf8_lossy(path.string()));
    return std::move(bytes).str();
}

// Writes through a temporary file in the same folder and a rename.
std::expected<void, std::string> write_file_replacing(const fs::path& path, std::string_view bytes,
                                                      std::string_view tag) {
    // The process id keeps two running packers apart and the tag keeps the worker threads of one
    // packer apart, for example "x.br.tmp.4711.2". Staying in the target's folder matters because
    // a rename cannot cross file systems.
    fs::path temporary = path;
    temporary += ".tmp." + std::to_string(::getpid()) + "." + std::string(tag);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the last buffered bytes, so a full disk shows in the stream state only
        // after this call. A failed open is caught by the same test.
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return std::unexpected("cannot write " + utils::utf8_lossy(path.string()));
        }
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error) {
        fs::remove(temporary, error);
        return std::unexpected("cannot write " + utils::utf8_lossy(path.string()));
    }
    return {};
}

// One distinct content and its compressed form. The two pointers refer to strings inside
// build_pack's files, which must outlive the record and not be moved; the record itself may move
// when its vector grows.
struct Value {
    std::string digest;
    const std::string* content = nullptr;
    const std::string* first_key = nullptr;  // for messages
    std::string compressed;
    bool compressed_now = false;
};

// Compresses one value, or takes it from the cache when the cached stream
// still gives back the file.
std::expected<void, std::string> settle_value(Value& value, const std::optional<fs::path>& cache,
                                              std::string_view tag) {
    // A cached stream that cannot be read or does not decode to the content is no error: control
    // falls through to a fresh compression, whose result then replaces the bad cache file.
    if (cache) {
        const fs::path cached = *cache / cache_file_name(value.digest);
        std::error_code error;
        if (fs::is_regular_file(cached, error)) {
            if (auto bytes = read_file(cached); bytes && check_decodes_to(*bytes, *value.content)) {
                value.compressed = std::move(*bytes);
                return {};
            }
        }
    }
    auto compressed = compress(*value.content);
    if (!compressed) return std::unexpected(*value.first_key + ": " + compressed.error());
    // The check comes before the result is stored or cached, so a stream that does not give the
    // file back reaches neither the pack nor the cache folder.
    if (auto checked = check_decodes_to(*compressed, *value.content); !checked)
        return std::unexpected(*value.first_key + ": the compressed value " + checked.error());
    value.compressed = std::move(*compressed);
    value.compressed_now = true;
    if (cache) {
        if (auto written = write_file_replacing(*cache / cache_file_name(value.digest), value.compressed, tag);
            !written)
            return written;
    }
    return {};
}

// Settles every value on up to `threads` threads; the first failure in value
// order is the answer. The largest values are taken first: the largest alone
// takes seconds to compress, and started last it would be the pack's whole wait.
std::expected<void, std::string> settle_values(std::vector<Value>& values, const std::optional<fs::path>& cache,
                                               unsigned threads) {
    // One text per value, empty meaning success. A worker writes only the elements whose index it
    // has drawn, so the vector needs no lock.
    std::vector<std::string> failures(values.size());
    std::vector<std::size_t> order(values.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::ranges::stable_sort(order, std::ranges::greater{}, [&](std::size_t i) { return values[i].content->size(); });
    std::atomic<std::size_t> next{0};
    auto work = [&](unsigned worker) {
        const std::string tag = std::to_string(worker);
        // The atomic counter hands each position of order to exactly one worker. It may run past
        // the end by one step per worker, which is why n is compared before it is used.
        for (std::size_t n = next++; n < order.size(); n = next++) {
            const std::size_t i = order[n];
            // An exception that left a thread's function would end the process through
            // std::terminate, so it becomes a failure text of this value and the worker goes on.
            try {
                if (auto settled = settle_value(values[i], cache, tag); !settled) failures[i] = settled.error();
            } catch (const std::exception& e) {
                failures[i] = *values[i].first_key + ": " + e.what();
            }
        }
    };
    // The upper bound is raised to 1 because clamp needs low <= high. With 8 threads, 3 values
    // give 3 workers; no values give 1, which finds nothing to do.
    const unsigned count = std::clamp<unsigned>(threads, 1, static_cast<unsigned>(std::max<std::size_t>(1, values.size())));
    std::vector<std::thread> pool;
    // Counting starts at 1 because the calling thread is worker 0.
    for (unsigned w = 1; w < count; ++w) pool.emplace_back(work, w);
    work(0);
    for (auto& thread : pool) thread.join();
    // A failure does not stop the other workers, so by now every value has been tried and the text
    // reported does not depend on thread timing.
    for (const auto& failure : failures)
        if (!failure.empty()) return std::unexpected(failure);
    return {};
}

// Removes cache files that this pack did not use (and temporary files left by
// an interrupted build), so the cache holds the current front end only.
void prune_cache(const fs::path& cache, const std::set<std::string>& used) {
    // Pruning is best effort and reports nothing. A failed removal does not end the loop, since
    // increment sets or clears error itself. Whatever is not in used goes, whoever put it there,
    // so the cache folder must serve one front end and hold nothing else.
    std::error_code error;
    for (fs::directory_iterator it(cache, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!used.contains(name)) fs::remove(it->path(), error);
    }
}

// A buffer with a zero-filled front part of fixed size, patched by offset, and a tail that grows
// by append. Offsets count from the start of the buffer, which is also how the pack stores them.
class PackWriter {
  public:
    explicit PackWriter(std::size_t size) : bytes_(size, '\0') {}
    // memcpy allows an unaligned position and writes the machine's own byte order. There is no
    // bounds check: at plus the value's size must lie within the bytes present.
    void u32(std::size_t at, std::uint32_t value) { std::memcpy(bytes_.data() + at, &value, sizeof value); }
    void u64(std::size_t at, std::uint64_t value) { std::memcpy(bytes_.data() + at, &value, sizeof value); }
    // Appends data and answers its offset.
    std::uint64_t append(std::string_view data) {
        const std::uint64_t at = bytes_.size();
        bytes_.append(data);
        return at;
    }
    std::string& bytes() { return bytes_; }

  private:
    std::string bytes_;
};

// Gives 0 for 0, 16 for 13 and 16 for 16.
std::size_t round_up_8(std::size_t n) { return (n + 7) / 8 * 8; }

// The suffix is compared with case: "/app.js" counts, "/app.js.map" and "/APP.JS" do not.
bool is_script_key(std::string_view key) { return key.ends_with(".js") || key.ends_with(".mjs"); }

}  // namespace

std::expected<std::vector<AssetFile>, std::string> read_asset_folder(const fs::path& folder) {
    std::vector<AssetFile> files;
    std::error_code error;
    const auto status = fs::status(folder, error);
    // Tested before error, because status may report a missing path through error as well, and a
    // missing folder has to give an empty list.
    if (status.type() == fs::file_type::not_found) return files;
    if (error || !fs::is_directory(status))
        return std::unexpected("not a folder: " + utils::utf8_lossy(folder.string()));
    fs::recursive_directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error)) {
        // A separate error code keeps one unreadable entry or dangling link from ending the loop;
        // such an entry counts as not regular and is skipped.
        std::error_code file_error;
        if (!it->is_regular_file(file_error)) continue;
        // For the folder "web", the file "web/js/app.js" gets the key "/js/app.js".
        const std::string relative = it->path().lexically_relative(folder).generic_string();
        std::string key = "/" + relative;
        if (!utils::is_valid_utf8(key))
            return std::unexpected("file name is not UTF-8: " + utils::utf8_lossy(key));
        auto content = read_file(it->path());
        if (!content) return std::unexpected(content.error());
        files.push_back({std::move(key), std::move(*content)});
    }
    // A listing that broke off part way must fail here, or it would pass for a smaller folder.
    if (error)
        return std::unexpected("cannot list " + utils::utf8_lossy(folder.string()) + ": " + error.message());
    std::sort(files.begin(), files.end(), [](const AssetFile& a, const AssetFile& b) { return a.key < b.key; });
    return files;
}

std::expected<std::string, std::string> build_pack(std::vector<AssetFile> files, const std::optional<fs::path>& cache,
                                                   unsigned threads, PackSummary* summary) {
    std::sort(files.begin(), files.end(), [](const AssetFile& a, const AssetFile& b) { return a.key < b.key; });
    // Sorting has made equal keys neighbours. They must be refused here: equal keys hash alike
    // under every seed, so build_perfect_hash would try seeds without end.
    for (std::size_t i = 1; i < files.size(); ++i)
        if (files[i].key == files[i - 1].key) return std::unexpected("two files under one key: " + files[i].key);
    // File count, slots and script hash count are stored in 32 bits; the limit keeps the casts
    // below exact.
    if (files.size() > UINT32_MAX / 2) return std::unexpected(std::string("too many files"));

    if (cache) {
        std::error_code error;
        fs::create_directories(*cache, error);
        if (error) return std::unexpected("cannot create " + utils::utf8_lossy(cache->string()));
    }

    // One value per distinct content.
    std::vector<Value> values;
    std::vector<std::size_t> value_of_file(files.size());
    {
        std::map<std::string, std::size_t> by_digest;
        for (std::size_t i = 0; i < files.size(); ++i) {
            std::string digest = sha256(files[i].content);
            // The map copies the digest, so it can still be moved into the new Value. Contents A,
            // B, A give two values and value_of_file 0, 1, 0.
            auto [found, inserted] = by_digest.try_emplace(digest, values.size());
            if (inserted) values.push_back({std::move(digest), &files[i].content, &files[i].key, {}, false});
            value_of_file[i] = found->second;
        }
    }
    if (auto settled = settle_values(values, cache, threads); !settled) return std::unexpected(settled.error());

    std::vector<std::string> keys;
    keys.reserve(files.size());
    for (const auto& file : files) keys.push_back(file.key);
    const PerfectHash hash = build_perfect_hash(keys);
    const auto n = static_cast<std::uint32_t>(files.size());
    const auto bucket_count = static_cast<std::uint32_t>(hash.displacements.size());
    // Inverts the key-to-slot table. The slots are a permutation of 0 to n - 1, so each element is
    // set once: slots 2, 0, 1 give files 1, 2, 0.
    std::vector<std::size_t> file_in_slot(n);
    for (std::uint32_t i = 0; i < n; ++i) file_in_slot[hash.slot_of_key[i]] = i;

    std::vector<std::string> script_hashes;
    for (const auto& file : files)
        if (is_script_key(file.key)) script_hashes.push_back(script_hash_source(file.content));

    // Order of the parts: header, 4-byte displacements, zero padding up to a multiple of 8, slot
    // records, script hash records, data. Five files make three buckets and so 12 bytes of
    // displacements. The writer starts at data_at bytes, which makes that the offset of the first
    // append.
    const std::size_t buckets_at = format::kHeaderSize;
    const std::size_t slots_at = round_up_8(buckets_at + 4 * std::size_t{bucket_count});
    const std::size_t hashes_at = slots_at + format::kSlotSize * n;
    const std::size_t data_at = hashes_at + format::kStringRecordSize * script_hashes.size();
    PackWriter pack(data_at);
    pack.bytes().replace(0, format::kMagic.size(), format::kMagic);
    pack.u32(format::kEntryCountAt, n);
    pack.u32(format::kBucketCountAt, bucket_count);
    pack.u64(format::kSeedAt, hash.seed);
    pack.u64(format::kBucketsAt, buckets_at);
    pack.u64(format::kSlotsAt, slots_at);
    pack.u64(format::kHashesAt, hashes_at);
    pack.u32(format::kScriptHashCountAt, static_cast<std::uint32_t>(script_hashes.size()));
    for (std::uint32_t b = 0; b < bucket_count; ++b) pack.u32(buckets_at + 4 * std::size_t{b}, hash.displacements[b]);

    // Data in slot order: each slot's key, then its value unless an earlier
    // slot already stored the same bytes.
    std::vector<std::uint64_t> value_offset(values.size(), 0);
    std::vector<bool> value_written(values.size(), false);
    for (std::uint32_t slot = 0; slot < n; ++slot) {
        const std::size_t f = file_in_slot[slot];
        const std::size_t v = value_of_file[f];
        const std::size_t record = slots_at + format::kSlotSize * slot;
        // The append finishes before u64 runs, and u64 asks for the buffer's address only then, so
        // a reallocation by append does no harm.
        pack.u64(record + format::kSlotKeyAt, pack.append(files[f].key));
        if (!value_written[v]) {
            value_offset[v] = pack.append(values[v].compressed);
            value_written[v] = true;
        }
        pack.u64(record + format::kSlotValueAt, value_offset[v]);
        pack.u64(record + format::kSlotValueSizeAt, values[v].compressed.size());
        pack.u64(record + format::kSlotDecodedSizeAt, files[f].content.size());
        pack.u32(record + format::kSlotKeySizeAt, static_cast<std::uint32_t>(files[f].key.size()));
    }
    for (std::size_t h = 0; h < script_hashes.size(); ++h) {
        const std::size_t record = hashes_at + format::kStringRecordSize * h;
        pack.u64(record, pack.append(script_hashes[h]));
        pack.u32(record + 8, static_cast<std::uint32_t>(script_hashes[h].size()));
    }
    // Must follow the last append, since each one changes the size.
    pack.u64(format::kBlobSizeAt, pack.bytes().size());

    // Reached only when every value has settled, so a failed run leaves the cached values for the
    // next one.
    if (cache) {
        std::set<std::string> used;
        for (const auto& value : values) used.insert(cache_file_name(value.digest));
        prune_cache(*cache, used);
    }
    if (summary) {
        *summary = {};
        summary->files = files.size();
        summary->values = values.size();
        for (const auto& value : values) summary->compressed_now += value.compressed_now ? 1 : 0;
        // Shared contents count once per file here: three files of 100 bytes, two of them equal,
        // give 300 file bytes but two values.
        for (const auto& file : files) summary->file_bytes += file.content.size();
        summary->pack_bytes = pack.bytes().size();
    }
    return std::move(pack.bytes());
}

std::expected<PackSummary, std::string> pack_folder(const PackOptions& options) {
    auto files = read_asset_folder(options.source);
    if (!files) return std::unexpected(files.error());
    PackSummary summary;
    auto pack = build_pack(std::move(*files), options.cache, options.threads, &summary);
    if (!pack) return std::unexpected(pack.error());
    // The output's folder must already exist; only the cache folder is created.
    if (auto written = write_file_replacing(options.output, *pack, "pack"); !written)
        return std::unexpected(written.error());
    return summary;
}

}  // namespace arborix::asset_pack
