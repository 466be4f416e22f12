// Error codes of the core codec module (base64 and hex decoding); match them with `Error::is`.
#pragma once

namespace core {

enum class CodecError {
    InvalidBase64,  // a symbol outside the alphabet, a bad length, bad padding or non-zero trailing bits
    InvalidHex,     // an odd number of digits or a character that is not a hexadecimal digit
};

}  // namespace core
