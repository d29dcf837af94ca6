// The model loaders: decoding, model-id and checksum rules of both files, the
// order of checking and building, and the holder in its own arena. Run under
// LeakSanitizer, every failed load here also shows that nothing it took
// remains.
#include "voxlet/structs/loaded_model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compat/android_log/android_log_capture.h"
#include "voxlet/base/checksum.h"
#include "voxlet/structs/writer.h"

namespace voxlet {
namespace {

int g_builds = 0;

// Stand-ins for the components' builders: a record from the load's arena (so
// that a failed load has something to free), or nothing.
void* build_hotword_ok(const MicroHotwordDataFile* file, int32_t, int32_t, Arena* arena) {
  ++g_builds;
  EXPECT_NE(file, nullptr);
  return arena_alloc(arena, 16, 64, 1);
}
void* build_hotword_fails(const MicroHotwordDataFile*, int32_t, int32_t, Arena* arena) {
  ++g_builds;
  arena_alloc(arena, 16, 64, 1);
  return nullptr;
}
void* build_endpointer_ok(const DnnEndpointerDataFile*, int32_t, Arena* arena) {
  ++g_builds;
  return arena_alloc(arena, 16, 64, 1);
}

// A model copy, 16-byte aligned, freed with the object.
struct Copy {
  explicit Copy(const std::vector<uint8_t>& bytes)
      : data(model_copy_alloc(static_cast<uint32_t>(bytes.size()))),
        size(static_cast<uint32_t>(bytes.size())) {
    if (size) memcpy(data, bytes.data(), size);
  }
  ~Copy() { model_copy_free(data); }
  uint8_t* data;
  uint32_t size;
};

template <typename File>
std::vector<uint8_t> write_file(File* f, const std::string& id, bool seal) {
  f->model_id_length = static_cast<uint16_t>(id.size());
  f->model_id = id.empty() ? nullptr : reinterpret_cast<const uint8_t*>(id.data());
  uint32_t size = serialized_size(f, 0);
  std::vector<uint8_t> bytes(size);
  ByteSink sink = byte_sink(bytes.data(), size);
  EXPECT_EQ(write_struct(f, &sink), 1);
  if (seal) {
    EXPECT_EQ(model_file_seal(bytes.data(), size), 1);
  }
  return bytes;
}

// The id text: a prefix and room for the checksum (22 characters and a zero).
std::string id_with_tail(const std::string& prefix) { return prefix + std::string(23, '\0'); }

std::vector<uint8_t> hotword_file(const std::string& id, bool seal = true) {
  MicroHotwordDataFile f{};
  return write_file(&f, id, seal);
}
std::vector<uint8_t> endpointer_file(const std::string& id, bool seal = true) {
  DnnEndpointerDataFile f{};
  return write_file(&f, id, seal);
}

struct Load {
  LoadedModel* model = nullptr;
  std::string log;
  ~Load() { loaded_model_release(model); }
};

Load load_hotword(const std::vector<uint8_t>& bytes, HotwordDataBuilder build = build_hotword_ok) {
  Copy copy(bytes);
  Load l;
  android_log::ScopedCapture c;
  l.model = load_hotword_model_with(copy.data, copy.size, 16000, 1, build);
  l.log = c.text();
  if (l.model != nullptr) l.model->model_id = nullptr;  // the copy is gone
  return l;
}

Load load_endpointer(const std::vector<uint8_t>& bytes,
                     EndpointerDataBuilder build = build_endpointer_ok) {
  Copy copy(bytes);
  Load l;
  android_log::ScopedCapture c;
  l.model = load_endpointer_model_with(copy.data, copy.size, 16000, build);
  l.log = c.text();
  if (l.model != nullptr) l.model->model_id = nullptr;
  return l;
}

TEST(LoadedModel, SealedModelsLoadWithTheirModelId) {
  std::vector<uint8_t> bytes = hotword_file(id_with_tail("hotword-v1/"));
  Copy copy(bytes);
  LoadedModel* m = load_hotword_model_with(copy.data, copy.size, 16000, 1, build_hotword_ok);
  ASSERT_NE(m, nullptr);
  // The holder is its own arena's first block; the id lies in the copy, 16-aligned.
  EXPECT_EQ(m->arena.mode, kArenaHeap);
  EXPECT_EQ(m->arena.blocks[0], static_cast<void*>(m));
  EXPECT_NE(m->data, nullptr);
  ASSERT_EQ(m->model_id_length, 11 + 23);
  EXPECT_EQ(m->model_id, copy.data + copy.size - m->model_id_length);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(m->model_id) % 16, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m->model_id)).substr(0, 11), "hotword-v1/");
  EXPECT_EQ(strlen(reinterpret_cast<const char*>(m->model_id)), 33u);
  loaded_model_release(m);

  Load e = load_endpointer(endpointer_file(id_with_tail("ep")));
  ASSERT_NE(e.model, nullptr) << e.log;
  EXPECT_EQ(e.model->model_id_length, 25);
}

TEST(LoadedModel, ModelWithoutModelIdFields) {
  // Drop fields 254 and 255 (the last four bytes) and count them out.
  std::vector<uint8_t> bytes = hotword_file("", false);
  ASSERT_EQ(bytes[0], 9);
  bytes.resize(bytes.size() - 3);
  ASSERT_EQ(bytes.back(), 254);
  bytes.pop_back();
  bytes[0] = 7;
  Load l = load_hotword(bytes);
  ASSERT_NE(l.model, nullptr) << l.log;
  EXPECT_EQ(l.model->model_id_length, 0);
  EXPECT_EQ(l.log, "");
  // A zero-length id field is no id either.
  Load z = load_hotword(hotword_file("", false));
  ASSERT_NE(z.model, nullptr) << z.log;
  EXPECT_EQ(z.model->model_id_length, 0);
}

TEST(LoadedModel, ShortModelIdsDifferBetweenTheLoaders) {
  for (size_t n : {size_t{1}, size_t{22}}) {
    std::string id(n, 'x');
    Load h = load_hotword(hotword_file(id, false));
    EXPECT_EQ(h.model, nullptr);
    EXPECT_EQ(h.log, "Invalid model ID length found in data buffer.\n");
    Load e = load_endpointer(endpointer_file(id, false));
    ASSERT_NE(e.model, nullptr) << e.log;
    EXPECT_EQ(e.model->model_id_length, n);
    EXPECT_EQ(e.log, "");
  }
  // 23 bytes: the whole id is the checksum text, checked by both.
  Load h = load_hotword(hotword_file(id_with_tail("")));
  EXPECT_NE(h.model, nullptr) << h.log;
  Load bad = load_endpointer(endpointer_file(std::string(23, 'A'), false));
  EXPECT_EQ(bad.model, nullptr);
  EXPECT_EQ(bad.log, "Checksum of endpointer data file differs.\n");
}

TEST(LoadedModel, AnyChangedByteFailsTheLoad) {
  std::vector<uint8_t> hot = hotword_file(id_with_tail("id-prefix"));
  std::vector<uint8_t> ep = endpointer_file(id_with_tail("id-prefix"));
  for (int kind = 0; kind < 2; ++kind) {
    const std::vector<uint8_t>& good = kind == 0 ? hot : ep;
    const char* differs = kind == 0 ? "Checksum of hotword data file differs.\n"
                                    : "Checksum of endpointer data file differs.\n";
    const size_t id_start = good.size() - 9 - 23;
    for (size_t i = 0; i < good.size(); ++i) {
      std::vector<uint8_t> bytes = good;
      bytes[i] ^= 0x01;
      Load l = kind == 0 ? load_hotword(bytes) : load_endpointer(bytes);
      // A change that makes the reader stop before the model id (a smaller
      // count byte, or the id 255 turned into 254) leaves a file without a
      // model id, which loads unchecked; every other change fails.
      if (l.model != nullptr) {
        EXPECT_EQ(l.model->model_id_length, 0) << "kind " << kind << " byte " << i;
        EXPECT_TRUE(i == 0 || good[i] == 255) << "kind " << kind << " byte " << i;
        continue;
      }
      // Inside the model id nothing but the checksum can notice, the zero
      // byte after the 22 characters included.
      if (i >= id_start) {
        EXPECT_EQ(l.log, differs) << "byte " << i;
      }
    }
  }
}

TEST(LoadedModel, HotwordChecksBeforeBuildingEndpointerAfter) {
  std::vector<uint8_t> hot = hotword_file(id_with_tail("a"));
  hot[hot.size() - 5] ^= 1;
  g_builds = 0;
  Load h = load_hotword(hot);
  EXPECT_EQ(h.model, nullptr);
  EXPECT_EQ(g_builds, 0);
  std::vector<uint8_t> ep = endpointer_file(id_with_tail("a"));
  ep[ep.size() - 5] ^= 1;
  Load e = load_endpointer(ep);
  EXPECT_EQ(e.model, nullptr);
  EXPECT_EQ(g_builds, 1);
}

int g_releases = 0;
void count_release(void*) { ++g_releases; }

TEST(LoadedModel, EndpointerDataBuiltBeforeAFailedChecksumIsReleased) {
  // Built data may hold resources outside the arena (an interpreter): a
  // checksum failure after building must hand it to the release function.
  std::vector<uint8_t> ep = endpointer_file(id_with_tail("a"));
  for (bool corrupt : {false, true}) {
    std::vector<uint8_t> bytes = ep;
    if (corrupt) bytes[bytes.size() - 5] ^= 1;
    Copy copy(bytes);
    g_releases = 0;
    android_log::ScopedCapture c;
    LoadedModel* m =
        load_endpointer_model_with(copy.data, copy.size, 16000, build_endpointer_ok, count_release);
    EXPECT_EQ(m == nullptr, corrupt);
    EXPECT_EQ(g_releases, corrupt ? 1 : 0);
    loaded_model_release(m);
  }
}

TEST(LoadedModel, CodecAndBuilderFailuresFailTheLoad) {
  std::vector<uint8_t> hot = hotword_file(id_with_tail("v"));
  std::vector<uint8_t> v5 = hot;
  v5[3] = 5;
  EXPECT_EQ(load_hotword(v5).log, "Invalid version number for MicroHotwordDataFile.\n");
  std::vector<uint8_t> ep = endpointer_file("");
  std::vector<uint8_t> v1 = ep;
  v1[3] = 1;
  EXPECT_EQ(load_endpointer(v1).log, "Invalid version number for DnnEndpointerDataFile.\n");
  std::vector<uint8_t> magic = hot;
  magic[1] ^= 0x40;
  EXPECT_EQ(load_hotword(magic).log, "Invalid magic number for MicroHotwordDataFile.\n");
  // Count byte 2: the header only, so the required config is missing.
  std::vector<uint8_t> bare = {2, hot[1], hot[2], hot[3], hot[4]};
  EXPECT_EQ(load_hotword(bare).log, "config has not been set in MicroHotwordDataFile.\n");
  Load built = load_hotword(hot, build_hotword_fails);
  EXPECT_EQ(built.model, nullptr);
  EXPECT_EQ(built.log, "");
  Load empty = load_hotword({});
  EXPECT_EQ(empty.model, nullptr);
}

TEST(LoadedModel, ModelCopyIsAligned) {
  for (uint32_t n : {0u, 1u, 17u, 4096u}) {
    uint8_t* p = model_copy_alloc(n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    model_copy_free(p);
  }
}

}  // namespace
}  // namespace voxlet
