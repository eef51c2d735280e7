#pragma once

#include "core/juego.h"

#include <QString>

namespace velmora {

// One message of a listing worker. `tipo` says which fields are meaningful:
//   "progreso":  actual, total, nombre
//   "resultado": data
//   "error":     msg
// Every run posts zero or more "progreso" messages and then exactly one final message.
struct MensajeListado
{
    QString tipo;
    int actual = 0;
    int total = 0;
    QString nombre;
    ListaJuegos data;
    QString msg;

    static MensajeListado progreso(int actual, int total, const QString& nombre)
    {
        MensajeListado m;
        m.tipo = QStringLiteral("progreso");
        m.actual = actual;
        m.total = total;
        m.nombre = nombre;
        return m;
    }
    static MensajeListado resultado(ListaJuegos data)
    {
        MensajeListado m;
        m.tipo = QStringLiteral("resultado");
        m.data = std::move(data);
        return m;
    }
    static MensajeListado error(const QString& msg)
    {
        MensajeListado m;
        m.tipo = QStringLiteral("error");
        m.msg = msg;
        return m;
    }

    bool es_final() const { return tipo != QLatin1String("progreso"); }
};

} // namespace velmora
