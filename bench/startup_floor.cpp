// The floor for start-up times: a Qt widgets program that shows one empty window. With
// `--text` the window holds one line of text and one button, which shows what the first
// text on screen costs (the font database and the first font are loaded then).
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Selector de Modo"));
    if (app.arguments().contains(QStringLiteral("--text"))) {
        auto* column = new QVBoxLayout(&window);
        column->addWidget(new QLabel(QStringLiteral("Selecciona el modo de descarga")));
        column->addWidget(new QPushButton(QStringLiteral("OPL")));
    }
    window.resize(640, 480);
    window.show();
    return app.exec();
}
