// The parser of CW Skimmer's "DX de " cluster lines.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "spot/spot.hpp"

namespace tallywick::spot {

inline const base::Error ErrNotSpot = base::Error::Sentinel("not a spot line");
inline const base::Error ErrShort = base::Error::Sentinel("70 characters or fewer");
inline const base::Error ErrRelayed =
    base::Error::Sentinel("the mode is before the SNR, as in QEV's own lines");
inline const base::Error ErrModeFirst = base::Error::Sentinel("the mode is before the SNR");

// Turns one line (without its line ending) into a Spot. ErrModeFirst comes
// with a usable spot; every other error with the empty Spot. Any bytes of any
// length are safe to pass.
base::Result<Spot> Parse(std::string_view line);

// The frequency at the end of the 19-byte spotter field (columns 6-24).
base::Result<Freq> parseFreq(std::string_view field);

// Parse on the path every processor can take. Parse picks a faster one
// where the processor offers it; tests hold that one to this.
base::Result<Spot> parseBaseline(std::string_view line);

}  // namespace tallywick::spot
