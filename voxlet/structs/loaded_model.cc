// The model loaders: aligned copy, one-pass decoding, model id and checksum,
// run-time data, and the holder in its own arena.
#include "voxlet/structs/loaded_model.h"

#include <cstdlib>
#include <cstring>

#include "voxlet/base/checksum.h"
#include "voxlet/base/log.h"
#include "voxlet/structs/reader.h"

namespace voxlet {

namespace {

// A fresh heap arena whose first block is the holder; null (nothing left
// allocated) when either cannot be had.
LoadedModel* begin_load(Arena* local) {
  if (!arena_init_heap(local)) return nullptr;
  LoadedModel* holder = arena_new<LoadedModel>(local);
  if (holder == nullptr) arena_release(local);
  return holder;
}

LoadedModel* fail_load(Arena* local) {
  arena_release(local);
  return nullptr;
}

LoadedModel* finish_load(LoadedModel* holder, Arena* local) {
  holder->arena = *local;
  return holder;
}

// Compares the checksum of the copy with the model id's last 23 bytes.
// Returns false after logging the message of the failure.
bool checksum_matches(const uint8_t* copy, uint32_t size, const uint8_t* model_id,
                      uint16_t model_id_length, const char* differs_message) {
  uint8_t text[kChecksumTextSize];
  if (!model_checksum(copy, size, text)) {
    log_message("Failed to compute hash of data buffer.\n");
    return false;
  }
  if (memcmp(text, model_id + model_id_length - kChecksumTextSize, kChecksumTextSize) != 0) {
    log_message("%s", differs_message);
    return false;
  }
  return true;
}

}  // namespace

uint8_t* model_copy_alloc(uint32_t size) {
  void* p = nullptr;
  if (posix_memalign(&p, 16, size == 0 ? 16 : size) != 0) return nullptr;
  return static_cast<uint8_t*>(p);
}

void model_copy_free(uint8_t* copy) { free(copy); }

LoadedModel* load_hotword_model(const uint8_t* copy, uint32_t size, int32_t sample_rate,
                                int32_t num_channels) {
  return load_hotword_model_with(copy, size, sample_rate, num_channels, build_hotword_data);
}

LoadedModel* load_endpointer_model(const uint8_t* copy, uint32_t size, int32_t sample_rate) {
  return load_endpointer_model_with(copy, size, sample_rate, build_endpointer_data,
                                    release_endpointer_data);
}

LoadedModel* load_hotword_model_with(const uint8_t* copy, uint32_t size, int32_t sample_rate,
                                     int32_t num_channels, HotwordDataBuilder build) {
  Arena local;
  LoadedModel* holder = begin_load(&local);
  if (holder == nullptr) return nullptr;

  ByteSource source{copy, size, 0};
  MicroHotwordDataFile file;
  int ok = 0;
  read_struct(&source, &file, &ok, &local);
  if (!ok) return fail_load(&local);

  if (file.model_id_length != 0 && file.model_id != nullptr) {
    // The id must hold a checksum and lie inside the copy (the reader already
    // guarantees the latter; the test costs nothing).
    uint64_t id_end = static_cast<uint64_t>(file.model_id - copy) + file.model_id_length;
    if (file.model_id_length < kChecksumTextSize || file.model_id < copy || id_end > size) {
      log_message("Invalid model ID length found in data buffer.\n");
      return fail_load(&local);
    }
    if (!checksum_matches(copy, size, file.model_id, file.model_id_length,
                          "Checksum of hotword data file differs.\n")) {
      return fail_load(&local);
    }
    holder->model_id = file.model_id;
    holder->model_id_length = file.model_id_length;
  }

  holder->data = build(&file, sample_rate, num_channels, &local);
  if (holder->data == nullptr) return fail_load(&local);
  return finish_load(holder, &local);
}

LoadedModel* load_endpointer_model_with(const uint8_t* copy, uint32_t size, int32_t sample_rate,
                                        EndpointerDataBuilder build,
                                        EndpointerDataRelease release) {
  Arena local;
  LoadedModel* holder = begin_load(&local);
  if (holder == nullptr) return nullptr;

  ByteSource source{copy, size, 0};
  DnnEndpointerDataFile file;
  int ok = 0;
  read_struct(&source, &file, &ok, &local);
  if (!ok) return fail_load(&local);

  // A length without its array (field 254 present, 255 absent) is no model id:
  // there are no bytes to return or to compare.
  if (file.model_id != nullptr) {
    holder->model_id = file.model_id;
    holder->model_id_length = file.model_id_length;
  }
  holder->data = build(&file, sample_rate, &local);

  if (holder->model_id_length > 22 &&
      !checksum_matches(copy, size, holder->model_id, holder->model_id_length,
                        "Checksum of endpointer data file differs.\n")) {
    if (holder->data != nullptr && release != nullptr) release(holder->data);
    return fail_load(&local);
  }
  if (holder->data == nullptr) return fail_load(&local);
  return finish_load(holder, &local);
}

void loaded_model_release(LoadedModel* model) {
  if (model != nullptr) arena_release(&model->arena);
}

int model_file_seal(uint8_t* file, uint32_t size) {
  uint8_t text[kChecksumTextSize];
  if (!model_checksum(file, size, text)) return 0;
  memcpy(file + size - kChecksumTextSize, text, kChecksumTextSize);
  return 1;
}

}  // namespace voxlet
