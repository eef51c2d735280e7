#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>

namespace velmora {

// Everything the engine would otherwise read from globals. Production values are fixed at
// build time; tests build their own (their own resource folder, shorter time-outs, their own CA).
struct Settings
{
    // Folder of the program's resource files (the folder of the executable).
    QString resource_folder;

    // Scheme and host of the art catalogue, such as https://host; the path /api.php is added.
    QString api_base;

    std::chrono::milliseconds hdl_timeout{20000};
    std::chrono::milliseconds catalogue_timeout{10000};
    std::chrono::milliseconds save_timeout{15000};
    // Thumbnails and the layout preview's pictures.
    std::chrono::milliseconds picture_timeout{10000};
    // A picture's whole request, besides each wait above: four waits' worth, so that a server
    // trickling a byte now and then cannot hold a save (and the window, which takes no input
    // meanwhile) or a thumbnail's worker for ever.
    std::chrono::milliseconds save_total_timeout{60000};
    std::chrono::milliseconds picture_total_timeout{40000};

    // The three links of the mode selector's credits: video channel, social page, web site.
    QString enlace_youtube;
    QString enlace_facebook;
    QString enlace_web;

    // PEM certificates trusted besides the system's; empty in production. Only where Qt checks
    // the server's chain itself (OpenSSL, on Linux): on Windows Qt's Schannel back-end leaves
    // the check to Windows, which trusts its certificate store alone, so there a server whose
    // CA is only here is refused ("The issuer certificate could not be found"). A CA for
    // Windows goes into the store (the Windows tests under wine: the root store of their own
    // wine prefix, never this machine's).
    QList<QByteArray> extra_ca_certificates;

    static Settings production(const QString& resource_folder);
};

// The resource folder joined with a relative path, in the platform's separators.
QString resource_path(const Settings& settings, const QString& relativo);

// The file name the hard-disk tool has on this system: HDL.EXE on Windows, hdl_dump (its own
// build's name) elsewhere.
QString nombre_herramienta_hdl();

// Path of the hard-disk tool in the resource folder: hdl_tools/HDL.EXE on Windows; elsewhere
// hdl_tools/hdl_dump, or hdl_tools/HDL.EXE when only that one is there.
QString hdl_exe_path(const Settings& settings);

} // namespace velmora
