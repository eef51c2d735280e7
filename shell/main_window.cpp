#include "shell/main_window.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace velmora {

VentanaPrincipal::VentanaPrincipal(QWidget* parent) : QWidget(parent)
{
    // The screens replace each other inside this one layout.
    auto* disposicion = new QVBoxLayout(this);
    disposicion->setContentsMargins(0, 0, 0, 0);
    disposicion->setSpacing(0);
}

void VentanaPrincipal::set_al_cerrar(std::function<void()> al_cerrar)
{
    m_al_cerrar = std::move(al_cerrar);
}

void VentanaPrincipal::closeEvent(QCloseEvent* event)
{
    if (!m_al_cerrar) {
        QWidget::closeEvent(event);
        return;
    }
    event->ignore();
    m_al_cerrar();
}

} // namespace velmora
