#pragma once

#include "core/juego.h"
#include "core/settings.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <optional>

class QWidget;

namespace velmora {

class AnfitrionVisor;

// The whole-list download of one viewer: the confirmation, then the selected categories saved
// for every game of the list behind a progress window with "Cancelar", all on the UI thread.
// Owned by its viewer. Both steps handle pending events while they run, which may close the
// viewer and so destroy this object under them: past each such point they use only copies and
// guarded pointers.
class DescargaMasiva final : public QObject
{
    Q_OBJECT

public:
    DescargaMasiva(AnfitrionVisor& app, std::shared_ptr<const Settings> settings,
                   QWidget* ventana_visor, QObject* parent);

    // Shows the confirmation window over `marco` and waits for it while the interface goes on:
    // true for "Continuar", false for "Modificar", no value when it was closed otherwise.
    std::optional<bool> confirmar(QWidget* marco);

    // Saves the first picture of each of `categorias` for every game of `juegos`, then reports.
    // Does nothing while a run is going on (from its start until its report is answered).
    void ejecutar(const ListaJuegos& juegos, const QStringList& categorias);

    // Its windows while they are open.
    QPointer<QWidget> ventana_confirmacion;
    QPointer<QWidget> ventana_progreso;

private:
    AnfitrionVisor& m_app;
    std::shared_ptr<const Settings> m_settings;
    QPointer<QWidget> m_ventana_visor;
    bool m_en_curso = false;
};

} // namespace velmora
