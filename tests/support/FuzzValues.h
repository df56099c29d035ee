#pragma once
// The values that the replay and recorder fuzzers hand the server: Gadgets, the two host objects a
// VARIANT may hold (counted, so that a reference the server keeps shows); and Arena, random VARIANTs
// of every type and shape, drawn from the iteration's Dice.
#include "support/FuzzKit.h"
#include "support/Gadget.h"

#include <oleauto.h>

#include <deque>

namespace quorlin_test {
namespace fuzz {

struct Gadgets {
    Gadget valued{true};
    Gadget valueless{false};
    bool Back() const { return valued.refs == 1 && valueless.refs == 1; }
};

// A referred scalar's storage: room for the largest one.
union Cell {
    LONGLONG whole[2];
    BYTE bytes[16];
};

// Random VARIANTs of every type and shape. The arena owns every string, array and referred value;
// the VARIANTs it hands out are shallow and must not be cleared.
class Arena {
public:
    Arena(Dice& dice, Gadgets& gadgets) : dice_(dice), gadgets_(gadgets) {}
    ~Arena();
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    // Whether the values may hold objects, at any depth.
    bool objects = true;

    VARIANT Make(int depth = 0);
    BSTR String();

private:
    static VARIANT Plain(VARTYPE vt);
    VARTYPE RandomScalarType();
    LONGLONG Number();
    double Real();
    // Writes a random value of the scalar type vt at where (a VARIANT's data or a referred cell).
    void Fill(VARTYPE vt, void* where);
    VARIANT Scalar(VARTYPE vt);
    VARIANT Text();
    VARIANT Object();
    SAFEARRAY* NewArray(VARTYPE vt, int depth);
    VARIANT Array(int depth);
    VARIANT Reference(int depth);
    BSTR Keep(BSTR text);

    Dice& dice_;
    Gadgets& gadgets_;
    std::vector<BSTR> strings_;
    std::vector<SAFEARRAY*> arrays_;
    std::deque<VARIANT> referred_;
    std::deque<BSTR> texts_;
    std::deque<SAFEARRAY*> arraySlots_;
    std::deque<Cell> cells_;
};

} // namespace fuzz
} // namespace quorlin_test
