// The front end's side of the stacker: writing one feature vector per frame
// (with the first frame's left-context padding, or dropping frames that an
// advance has already consumed). frontend_advance and frontend_rewind, the
// network side, are declared in frontend.h.
#ifndef VOXLET_FRONTEND_STACKER_H_
#define VOXLET_FRONTEND_STACKER_H_

#include <cstdint>

#include "voxlet/frontend/frontend.h"

namespace voxlet {

// The num_channels int16 slot where the next feature vector goes (the ring
// never holds a full window when a frame is computed, so there is room).
int16_t* stacker_claim_vector(const FrontendData* data, FrontendState* state);

// Appends the vector written into the claimed slot. A vector that an earlier
// frontend_advance consumed in advance is dropped (it stays in the ring behind
// the read position, where frontend_rewind can reach it); the first vector
// after a reset is repeated stacker_left_context more times.
void stacker_commit_vector(const FrontendData* data, FrontendState* state);

}  // namespace voxlet

#endif  // VOXLET_FRONTEND_STACKER_H_
