// The exported ECC parameter records: accessors and memberwise assignment.
#include <cstdint>
#include <cstring>

#include "lumisign.h"

namespace {

// 32-bit signed product that wraps instead of overflowing.
int WrappingProduct(int a, int b) {
    return static_cast<int>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

}  // namespace

int BCHFilter::GetCodewordLengthDec() const {
    return codewordLengthDec;
}
int BCHFilter::GetMsgLengthDec() const {
    return msgLengthDec;
}
int BCHFilter::GetPolyOrder() const {
    return polyOrder;
}
int BCHFilter::GetErrorCorrectDec() const {
    return errorCorrectDec;
}
int BCHFilter::GetErrorCode() const {
    return errorCode;
}

BCHFilter& BCHFilter::operator=(const BCHFilter& other) {
    codewordLengthDec = other.codewordLengthDec;
    msgLengthDec = other.msgLengthDec;
    polyOrder = other.polyOrder;
    errorCorrectDec = other.errorCorrectDec;
    errorCode = other.errorCode;
    reserved = other.reserved;
    return *this;
}

int RSFilter::GetCodewordLengthDec() const {
    return codewordLengthDec;
}
int RSFilter::GetMsgLengthDec() const {
    return msgLengthDec;
}
int RSFilter::GetPolyOrder() {
    return polyOrder;
}
int RSFilter::GetErrorCorrectDec() const {
    return errorCorrectDec;
}
int RSFilter::GetErrorCode() const {
    return errorCode;
}
int RSFilter::GetMsgLength() const {
    return WrappingProduct(polyOrder, msgLengthDec);
}
int RSFilter::GetCodewordLength() const {
    return WrappingProduct(polyOrder, codewordLengthDec);
}
int RSFilter::GetErrorCorrect() const {
    return WrappingProduct(errorCorrectDec, polyOrder);
}

RSFilter& RSFilter::operator=(const RSFilter& other) {
    codewordLengthDec = other.codewordLengthDec;
    msgLengthDec = other.msgLengthDec;
    polyOrder = other.polyOrder;
    errorCorrectDec = other.errorCorrectDec;
    errorCode = other.errorCode;
    std::memmove(reserved, other.reserved, sizeof reserved);
    return *this;
}

_WMECCCore& _WMECCCore::operator=(const _WMECCCore& other) {
    std::memmove(fields, other.fields, sizeof fields);
    return *this;
}

_WMECCRec& _WMECCRec::operator=(const _WMECCRec& other) {
    first = other.first;
    second = other.second;
    return *this;
}
