package com.sorvek.voxlet;

/**
 * When a loaded native model may be released: the model of a data object is borrowed by the
 * objects built on it (endpointers, recognizers), so it is released once the data object has been
 * closed and the last borrower has given it back, whichever comes later.
 *
 * <p>Not synchronized itself: the data object calls it only from its own synchronized methods.
 */
final class SharedModelLifetime {
  private final String closedMessage;
  private final Runnable releaseModel;
  private int borrowers;
  private boolean closeRequested;

  /**
   * @param owner the data class's name, for the message "{@code <owner>} has been closed"
   * @param releaseModel releases the native model; run every time the model is unused after
   *     {@link #close()} (it must do nothing once the model is gone)
   */
  SharedModelLifetime(String owner, Runnable releaseModel) {
    this.closedMessage = owner + " has been closed";
    this.releaseModel = releaseModel;
  }

  /** True once {@link #close()} has been called. */
  boolean isClosed() {
    return closeRequested;
  }

  /** @throws IllegalStateException once {@link #close()} has been called */
  void ensureOpen() {
    if (closeRequested) {
      throw new IllegalStateException(closedMessage);
    }
  }

  /** A new borrower. @throws IllegalStateException once {@link #close()} has been called */
  void acquire() {
    ensureOpen();
    borrowers++;
  }

  /** A borrower is done with the model. */
  void release() {
    borrowers--;
    releaseIfUnused();
  }

  /** The data object is closed. */
  void close() {
    closeRequested = true;
    releaseIfUnused();
  }

  private void releaseIfUnused() {
    if (closeRequested && borrowers == 0) {
      releaseModel.run();
    }
  }
}
