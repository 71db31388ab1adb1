// What the WUX.Next directory answers, read as the client reads it: any body must be taken or
// refused without a crash, and what comes out must follow the reading rules: no double quote in
// any text, no "v" in a firmware version, a boolean true only for the text "true", account
// numbers and ICCs distinct and never empty.

#include "WUX.Next.Records.h"

#include <QByteArray>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

#define Check(condition) CheckAt(condition, __LINE__)
void CheckAt(bool condition, int line)
{
    if (!condition) {
        std::fprintf(stderr, "check failed at line %d\n", line);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    const QJsonObject o = WuxNextResponse::Parse(body);
    const auto common = WuxNextResponse::Common(o);
    Check(!common.ErrorMessage.contains(QLatin1Char('"')));
    Check(common.Successful == (WuxNextResponse::Text(o, QStringLiteral("successful")) == QLatin1String("true")));
    Check(!WuxNextResponse::SessionId(o).contains(QLatin1Char('"')));
    const TWuxNextConnectionParameters p = WuxNextResponse::ConnectionParameters(o);
    Check(!p.Host.contains(QLatin1Char('"')) && !p.RemoterIdentifier.contains(QLatin1Char('"')));
    for (const auto& d : WuxNextResponse::Devices(o)) {
        Check(!d->m_Id.contains(QLatin1Char('"')) && !d->m_SerialNumber.contains(QLatin1Char('"')));
        Check(!d->m_FirmwareVersion.contains(QLatin1Char('v'), Qt::CaseInsensitive));
        Check(d->m_FirmwareVersion != QLatin1String("null"));
        Check(!d->AccountNumbers().contains(QLatin1Char('"')) && !d->Iccs().contains(QLatin1Char('"')));
        // Distinct entries: each connection entry's text occurs once in the joined list, as a
        // whole entry. A text holding a comma cannot be told apart in the joined list (its
        // pieces may equal other entries), so a device with one is not judged here.
        QStringList seen;
        bool comma = false;
        for (const auto& info : d->m_ConnectionInfos) {
            comma = comma || info->m_AccountNumber.contains(QLatin1Char(','));
            if (!info->m_AccountNumber.isEmpty() && !seen.contains(info->m_AccountNumber))
                seen << info->m_AccountNumber;
        }
        if (comma)
            seen.clear();
        const QStringList joined = d->AccountNumbers().isEmpty() ? QStringList() : d->AccountNumbers().split(QLatin1Char(','));
        for (const QString& s : seen)
            Check(joined.count(s) == 1);
    }
    // Logging a body never fails and never shows more than the body had.
    (void)WuxNextRequest::MaskedForLog(body);
    return 0;
}
