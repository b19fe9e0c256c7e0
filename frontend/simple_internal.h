// Internal to the one-call interface (not exported).
#pragma once
#include <cstdint>

// Turns a width x height grey plane in place clockwise by quarter turns
// (1, 2 or 3); 1 done, 0 no memory or a bad argument (the plane unchanged).
uint32_t TELV_TurnGreyPlane(uint8_t* plane, int32_t width, int32_t height, int32_t quarterTurns);
