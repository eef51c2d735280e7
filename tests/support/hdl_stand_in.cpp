#include "tests/support/hdl_stand_in.h"

#include <QDir>
#include <QFile>

namespace velmora::test {

namespace {

bool escribir(const QString& ruta, const QByteArray& bytes)
{
    QFile f(ruta);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace

HdlStandIn::HdlStandIn()
{
    QDir raiz(m_dir.path());
    m_ok = m_dir.isValid() && raiz.mkpath(QStringLiteral("hdl_tools/hdl_stand_in/default")) &&
           QFile::copy(QStringLiteral(VELMORA_HDL_STAND_IN), exePath());
    if (m_ok) {
        QFile::setPermissions(exePath(),
                              QFile::permissions(exePath()) | QFile::ExeOwner | QFile::ReadOwner);
    }
}

QString HdlStandIn::exePath() const
{
    return m_dir.filePath(QStringLiteral("hdl_tools/HDL.EXE"));
}

Settings HdlStandIn::settings() const
{
    Settings s = Settings::production(m_dir.path());
    s.api_base = QStringLiteral("http://127.0.0.1:9");
    return s;
}

void HdlStandIn::respond(const QString& firstArgument, int exitStatus, const QByteArray& out,
                         const QByteArray& err, int delayMs)
{
    const QString carpeta =
        m_dir.filePath(QStringLiteral("hdl_tools/hdl_stand_in/") + firstArgument);
    QDir().mkpath(carpeta);
    escribir(carpeta + QStringLiteral("/exit"), QByteArray::number(exitStatus));
    escribir(carpeta + QStringLiteral("/stdout"), out);
    escribir(carpeta + QStringLiteral("/stderr"), err);
    escribir(carpeta + QStringLiteral("/delay_ms"), QByteArray::number(delayMs));
}

void HdlStandIn::crashAfterWriting(const QString& firstArgument)
{
    escribir(m_dir.filePath(QStringLiteral("hdl_tools/hdl_stand_in/%1/crash").arg(firstArgument)),
             "1");
}

void HdlStandIn::writeAfterEnding(const QString& firstArgument, const QByteArray& out,
                                  const QByteArray& err, int delayMs)
{
    const QString carpeta =
        m_dir.filePath(QStringLiteral("hdl_tools/hdl_stand_in/") + firstArgument);
    QDir().mkpath(carpeta);
    escribir(carpeta + QStringLiteral("/late_stdout"), out);
    escribir(carpeta + QStringLiteral("/late_stderr"), err);
    escribir(carpeta + QStringLiteral("/late_delay_ms"), QByteArray::number(delayMs));
}

QList<QStringList> HdlStandIn::calls() const
{
    QFile f(m_dir.filePath(QStringLiteral("hdl_tools/hdl_stand_in/calls")));
    QList<QStringList> llamadas;
    if (!f.open(QIODevice::ReadOnly))
        return llamadas;
    QStringList actual;
    for (const QByteArray& linea : f.readAll().split('\n')) {
        if (linea.isEmpty()) {
            if (!actual.isEmpty())
                llamadas.append(actual);
            actual.clear();
        } else {
            actual.append(QString::fromUtf8(linea));
        }
    }
    return llamadas;
}

void HdlStandIn::removeTool()
{
    QFile::remove(exePath());
}

} // namespace velmora::test
