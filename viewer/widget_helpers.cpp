#include "viewer/widget_helpers.h"

#include <QCoreApplication>
#include <QWidget>

namespace velmora {

QFont fuente_segoe(int puntos, bool negrita)
{
    QFont fuente(QStringLiteral("Segoe UI"), puntos);
    fuente.setBold(negrita);
    return fuente;
}

int ancho_en_caracteres(const QWidget* widget, int caracteres)
{
    return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')) * caracteres;
}

void en_hilo_de_la_interfaz(std::function<void()> tarea)
{
    if (QCoreApplication* aplicacion = QCoreApplication::instance())
        QMetaObject::invokeMethod(aplicacion, std::move(tarea), Qt::QueuedConnection);
}

} // namespace velmora
