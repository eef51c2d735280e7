#pragma once

#include <QLineEdit>

#include <functional>

namespace velmora {

// A line entry whose every change, typed, pasted, deleted or set by the program, is checked
// with the text it would lead to; a change that fails the check is refused whole, so the text
// stays as it was (a long paste is not cut, it is not inserted at all).
class EntradaCodigo final : public QLineEdit
{
    Q_OBJECT

public:
    using Comprobacion = std::function<bool(const QString&)>;

    EntradaCodigo(Comprobacion comprobacion, QWidget* parent = nullptr);

private:
    Comprobacion m_comprobacion;
    QString m_ultimo_valido;
};

} // namespace velmora
