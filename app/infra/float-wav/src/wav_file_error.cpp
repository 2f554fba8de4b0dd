/*
 * Pairs an errno with its system text so that both describe one failure.
 */
#include "korvanel/float_wav/wav_file_error.hpp"

#include "daw/core/system_error_text.hpp"

namespace korvanel::float_wav {

WavFileError WavFileError::from_errno(int error) { return WavFileError{error, daw::core::system_error_text(error)}; }

} // namespace korvanel::float_wav
