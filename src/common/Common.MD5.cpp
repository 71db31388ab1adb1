/*
 * Computes MD5 through OpenSSL's EVP digest interface and returns it as 32 upper-case hex digits.
 * The text overload hashes the Latin-1 bytes of a string through the buffer overload.
 */
#include "Common.MD5.h"

#include <openssl/evp.h>

#include <QByteArray>

#include <memory>
#include <stdexcept>

namespace {

struct TMdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

} // namespace

QString THasherMD5::HashMD5(const void* data, qsizetype count)
{
    if (count < 0 || (data == nullptr && count > 0))
        throw std::invalid_argument("MD5 of an invalid buffer");

    // The deleter frees the context on every path, including each throw below.
    std::unique_ptr<EVP_MD_CTX, TMdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx)
        throw std::bad_alloc();
    if (EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 initialisation failed");
    // Zero bytes skip the update, so a null pointer with count 0 gives the digest of empty input.
    if (count > 0 && EVP_DigestUpdate(ctx.get(), data, static_cast<size_t>(count)) != 1)
        throw std::runtime_error("MD5 update failed");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 || length != 16)
        throw std::runtime_error("MD5 finalisation failed");

    // fromRawData wraps the stack digest without copying it; toHex makes the copy that outlives
    // this frame.
    return QString::fromLatin1(
        QByteArray::fromRawData(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex().toUpper());
}

QString THasherMD5::HashMD5(const QString& data)
{
    const QByteArray bytes = data.toLatin1();
    return HashMD5(bytes.constData(), bytes.size());
}
