#pragma once

#include <QWidget>

#include <functional>

namespace velmora {

// The main window. Its close request goes to a handler instead of closing it: closing the main
// window ends the whole program, which is the application's decision, not the window's.
class VentanaPrincipal final : public QWidget
{
    Q_OBJECT

public:
    explicit VentanaPrincipal(QWidget* parent = nullptr);

    void set_al_cerrar(std::function<void()> al_cerrar);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> m_al_cerrar;
};

} // namespace velmora
