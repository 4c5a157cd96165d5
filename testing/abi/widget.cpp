/*
 * Defines a small polymorphic class whose weight is twice its stored size, which starts at 1.
 */
#include "widget.h"

Widget::Widget() : m_size(1) {}
Widget::~Widget() = default;
int Widget::Size() const { return m_size; }
int Widget::Weight() const { return 2 * m_size; }
#ifdef WIDGET_ADDS_A_FUNCTION
int Widget::Height() const { return 3; }
#endif
#ifdef WIDGET_INSERTS_A_VIRTUAL_FUNCTION
int Widget::Colour() const { return 4; }
#endif
