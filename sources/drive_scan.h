#pragma once

#include "core/settings.h"
#include "platform/platform.h"
#include "sources/partition.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

namespace velmora {

// Part of what the tool's Linux build answers to `query`, a command it does not have: there the
// hard disks are found by the mark their partition table carries instead.
inline constexpr QLatin1StringView QUERY_NO_RECONOCIDO("query: unrecognized command");

// The device ids ("hdd1", without the colon) of the PlayStation 2 hard disks that lines of the
// tool's `query` output announce, in their order and not de-duplicated.
QStringList extraer_ids_hdd_ps2(const QString& salida_query);

// One unit per id; the display text is numbered only when there are two or more disks.
QList<Partition> particiones_hdd_ps2(const QStringList& ids);

// The same for disks the tool names by device path (/dev/sdb): each device is kept as it is.
QList<Partition> particiones_hdd_ps2_por_ruta(const QStringList& dispositivos);

// True when the first 1024 bytes of a disk carry the PlayStation 2 partition table's mark:
// "APA\0" at byte 4 and, at byte 0, the little-endian 32-bit sum of the 255 little-endian
// 32-bit words from byte 4 to byte 1023.
bool tiene_firma_ps2(QByteArrayView inicio);

// The platform's whole disks whose first 1024 bytes carry that mark, in the platform's order. A
// disk that cannot be opened or read is left out with one diagnostic line.
QStringList discos_ps2_por_firma(const Platform& platform);

// True when a mounted volume can hold games: a removable or fixed FAT32/exFAT volume with a
// readable DVD folder directly under its root that has at least one .iso/.zso entry.
bool volumen_compatible(const MountedVolume& volumen);

// Every unit that can hold PlayStation 2 games: the hard disks the tool reports first (found by
// their mark where the tool has no `query`), then the compatible volumes in the platform's order.
// Never fails; when the volumes cannot be listed at all, the result holds the hard disks alone.
// Blocks for up to the tool's time-out: call it on a worker.
QList<Partition> escanear_unidades_compatibles(const Settings& settings, const Platform& platform);

// The label of the volume at the given root, empty when there is none or nothing is there.
QString get_volume_label(const Platform& platform, const QString& raiz);

// The text of a unit in the drive drop-down: the display text of a PlayStation 2 hard disk, or
// "(E:) LABEL" for a volume.
QString nombre_para_mostrar(const Platform& platform, const Partition& unidad);

} // namespace velmora
