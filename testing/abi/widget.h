// widget.h: a throwaway library for the test of the ABI check, in versions
// chosen by macros: the first, and later ones with a compatible or an
// incompatible change.
#ifndef QUON_TESTING_ABI_WIDGET_H_
#define QUON_TESTING_ABI_WIDGET_H_

class __attribute__((visibility("default"))) Widget {
 public:
  Widget();
  virtual ~Widget();
#ifdef WIDGET_INSERTS_A_VIRTUAL_FUNCTION
  // Moves Size() to another vtable slot.
  virtual int Colour() const;
#endif
  virtual int Size() const;
  int Weight() const;
#ifdef WIDGET_ADDS_A_FUNCTION
  int Height() const;
#endif

 private:
  int m_size;
#ifdef WIDGET_ADDS_A_MEMBER
  int m_height;
#endif
};

#endif  // QUON_TESTING_ABI_WIDGET_H_
