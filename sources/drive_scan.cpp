#include "sources/drive_scan.h"

#include "core/diagnostics.h"
#include "core/paths.h"
#include "sources/folder_entries.h"
#include "sources/hdl_runner.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace velmora {

QStringList extraer_ids_hdd_ps2(const QString& salida_query)
{
    // The tool writes "hdd1:" first on a line, often indented; letter case matters on both
    // tests, since the tool spells them exactly so and other disks' lines must not match.
    static const QRegularExpression id_al_inicio(QStringLiteral("^(hdd\\d+):"));
    QStringList ids;
    for (const QString& linea : salida_query.split(QLatin1Char('\n'))) {
        if (!linea.contains(QLatin1String("formatted Playstation 2 HDD")))
            continue;
        const QRegularExpressionMatch m = id_al_inicio.match(linea.trimmed());
        if (m.hasMatch())
            ids.append(m.captured(1));
    }
    return ids;
}

QList<Partition> particiones_hdd_ps2_por_ruta(const QStringList& dispositivos)
{
    const QString texto = QStringLiteral("HDD PlayStation 2®");
    QList<Partition> unidades;
    for (qsizetype i = 0; i < dispositivos.size(); ++i) {
        const QString mountpoint =
            dispositivos.size() == 1 ? texto : QStringLiteral("%1 #%2").arg(texto).arg(i + 1);
        unidades.append(
            Partition(dispositivos[i], mountpoint, QStringLiteral("APA"), QStringLiteral("rw")));
    }
    return unidades;
}

QList<Partition> particiones_hdd_ps2(const QStringList& ids)
{
    QStringList dispositivos;
    for (const QString& id : ids)
        dispositivos.append(id + QLatin1Char(':'));
    return particiones_hdd_ps2_por_ruta(dispositivos);
}

bool tiene_firma_ps2(QByteArrayView inicio)
{
    if (inicio.size() < 1024)
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(inicio.data());
    const auto palabra = [p](qsizetype i) {
        return quint32(p[i]) | quint32(p[i + 1]) << 8 | quint32(p[i + 2]) << 16 |
               quint32(p[i + 3]) << 24;
    };
    if (inicio.sliced(4, 4) != QByteArrayView("APA\0", 4))
        return false;
    quint32 suma = 0;
    for (qsizetype i = 4; i < 1024; i += 4)
        suma += palabra(i); // wraps around, as the disk's own sum does
    return suma == palabra(0);
}

QStringList discos_ps2_por_firma(const Platform& platform)
{
    QStringList discos;
    for (const QString& dispositivo : platform.whole_disk_devices()) {
        QFile disco(dispositivo);
        if (!disco.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            imprimir_diagnostico(QStringLiteral("No se pudo abrir el disco %1: %2")
                                     .arg(dispositivo, disco.errorString()));
            continue;
        }
        // A short read is a disk too small to carry the mark, not a failure.
        const QByteArray inicio = disco.read(1024);
        if (disco.error() != QFileDevice::NoError) {
            imprimir_diagnostico(QStringLiteral("No se pudo leer el disco %1: %2")
                                     .arg(dispositivo, disco.errorString()));
            continue;
        }
        if (tiene_firma_ps2(inicio))
            discos.append(dispositivo);
    }
    return discos;
}

bool volumen_compatible(const MountedVolume& volumen)
{
    // Optical and network drives are neither removable nor fixed.
    if (!volumen.opts.contains(QLatin1String("removable")) &&
        !volumen.opts.contains(QLatin1String("fixed")))
        return false;
    const QString fs = volumen.fstype.toUpper();
    if (fs != QLatin1String("FAT32") && fs != QLatin1String("EXFAT"))
        return false;
    const QString dvd = unir_ruta(volumen.mountpoint, QStringLiteral("DVD"));
    if (!QFileInfo(dvd).isDir())
        return false;
    // A DVD folder that cannot be read just leaves this volume out.
    const ListadoCarpeta listado = listar_nombres_carpeta(dvd);
    if (listado.estado != ListadoCarpeta::Estado::Ok)
        return false;
    for (const QString& nombre : listado.nombres) {
        if (es_nombre_de_imagen(nombre))
            return true;
    }
    return false;
}

QList<Partition> escanear_unidades_compatibles(const Settings& settings, const Platform& platform)
{
    // A failed run means no PlayStation 2 hard disk; its error is not for the user here. The
    // tool's Linux build has no `query` (it says so and names disks by device path): there the
    // disks are found by the mark their partition table carries.
    const ResultadoHdl query = run_hdl_command(settings, {QStringLiteral("query")});
    QList<Partition> unidades;
    if (query.error && query.error->contains(QUERY_NO_RECONOCIDO))
        unidades = particiones_hdd_ps2_por_ruta(discos_ps2_por_firma(platform));
    else
        unidades = particiones_hdd_ps2(extraer_ids_hdd_ps2(query.salida.value_or(QString())));

    // When the volumes cannot be enumerated at all the hard disks are still worth offering;
    // with none, the caller falls back to the free mode as for any empty result.
    const Resultado<QList<MountedVolume>> volumenes = platform.mounted_volumes();
    if (!volumenes)
        return unidades;
    for (const MountedVolume& v : *volumenes) {
        if (volumen_compatible(v))
            unidades.append(Partition(v.device, v.mountpoint, v.fstype, v.opts));
    }
    return unidades;
}

QString get_volume_label(const Platform& platform, const QString& raiz)
{
    if (raiz.isEmpty() || !QFileInfo::exists(raiz))
        return {};
    return platform.volume_label(raiz);
}

QString nombre_para_mostrar(const Platform& platform, const Partition& unidad)
{
    if (unidad.es_hdd_ps2())
        return unidad.mountpoint();
    QString etiqueta = get_volume_label(platform, unidad.mountpoint());
    if (etiqueta.isEmpty())
        etiqueta = QStringLiteral("Sin Etiqueta");
    QString raiz = unidad.mountpoint();
    raiz.remove(QLatin1Char('\\'));
    return (QLatin1Char('(') + raiz + QStringLiteral(") ") + etiqueta).trimmed();
}

} // namespace velmora
