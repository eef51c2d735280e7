#include "viewer/prompts.h"

#include <QFileDialog>
#include <QMessageBox>

namespace velmora {

namespace {

void mostrar_caja(QMessageBox::Icon icono, QWidget* owner, const QString& titulo,
                  const QString& texto)
{
    QMessageBox caja(icono, titulo, texto, QMessageBox::Ok, owner);
    caja.setTextFormat(Qt::PlainText);
    caja.setWindowModality(Qt::ApplicationModal);
    caja.exec();
}

} // namespace

void QtPrompts::informacion(QWidget* owner, const QString& titulo, const QString& texto)
{
    mostrar_caja(QMessageBox::Information, owner, titulo, texto);
}

void QtPrompts::advertencia(QWidget* owner, const QString& titulo, const QString& texto)
{
    mostrar_caja(QMessageBox::Warning, owner, titulo, texto);
}

void QtPrompts::error(QWidget* owner, const QString& titulo, const QString& texto)
{
    mostrar_caja(QMessageBox::Critical, owner, titulo, texto);
}

std::optional<QString> QtPrompts::elegir_carpeta(QWidget* owner, const QString& titulo)
{
    const QString carpeta = QFileDialog::getExistingDirectory(owner, titulo);
    if (carpeta.isEmpty())
        return std::nullopt;
    return carpeta;
}

} // namespace velmora
