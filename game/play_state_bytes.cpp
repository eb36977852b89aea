/*
 * Turns a play state into a flat run of bytes and back. One field list, stateFields, serves both
 * directions: StateBytes appends when built over an output vector and copies out when built over
 * an input one. Saving and loading therefore agree on order and sizes.
 */
#include "game/play_state_bytes.h"

#include <cstring>
#include <type_traits>

namespace {

// Fixed-size fields appended and taken back in one order.
class StateBytes {
public:
    explicit StateBytes(std::vector<uint8_t>& out) : out_(&out) {}
    explicit StateBytes(const std::vector<uint8_t>& in) : in_(&in) {}

    template <typename T>
    void field(T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        if (out_ != nullptr) {
            const auto* p = reinterpret_cast<const uint8_t*>(&value);
            out_->insert(out_->end(), p, p + sizeof value);
        } else if (at_ + sizeof value <= in_->size()) {
            std::memcpy(&value, in_->data() + at_, sizeof value);
            at_ += sizeof value;
        } else {
            // Past the end on purpose, so that later, smaller fields fail too: with 10 bytes and
            // at_ 8, an 8-byte field moves at_ to 11, and a 1-byte field after it is not read from
            // 8.
            at_ = in_->size() + 1;
        }
    }

private:
    std::vector<uint8_t>* out_ = nullptr;
    const std::vector<uint8_t>* in_ = nullptr;
    size_t at_ = 0;
};

void tankFields(StateBytes& b, TankState& t) {
    b.field(t.x);
    b.field(t.y);
    b.field(t.speed);
    b.field(t.heading);
    b.field(t.trackCounter);
}

void slotFields(StateBytes& b, BulletSlots& slots) {
    for (BulletSlot& s : slots) {
        b.field(s.x);
        b.field(s.y);
        b.field(s.heading);
        b.field(s.active);
    }
}

void stateFields(StateBytes& b, PlayState& s) {
    tankFields(b, s.green);
    tankFields(b, s.blue);
    slotFields(b, s.greenBullets);
    slotFields(b, s.blueBullets);
    b.field(s.endRule);
    b.field(s.greenMoved);
    b.field(s.blueMoved);
}

size_t playStateBytes() {
    // Measured once from a default state; the length does not depend on the values.
    static const size_t size = [] {
        std::vector<uint8_t> bytes;
        savePlayState(PlayState{}, bytes);
        return bytes.size();
    }();
    return size;
}

}  // namespace

void savePlayState(const PlayState& state, std::vector<uint8_t>& out) {
    out.clear();
    // field takes a non-const reference because it also loads, so a const state is saved through a
    // copy.
    PlayState copy = state;
    StateBytes bytes(out);
    stateFields(bytes, copy);
}

bool loadPlayState(PlayState& state, const std::vector<uint8_t>& bytes) {
    if (bytes.size() != playStateBytes()) return false;
    PlayState loaded;
    StateBytes in(bytes);
    stateFields(in, loaded);
    state = loaded;
    return true;
}
