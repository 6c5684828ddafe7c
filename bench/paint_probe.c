// Starts a program on an X display and watches the screen until a set of pixels all show one
// colour: the moment the program's first real frame reaches the screen.
//   paint_probe TIMEOUT_S RRGGBB X,Y [X,Y...] -- PROGRAM [ARGS...]
// Prints "shown S painted S": seconds from the start until the first point changed from what the
// screen showed before (the window appeared) and until every point held the colour. The program's
// own output goes to standard error, so standard output holds only that line. Ends the program's
// whole process group afterwards. Exit code 1 when the time ran out or the program ended first.
#define _DEFAULT_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { MAX_POINTS = 32 };

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static unsigned long pixel_at(Display* display, Window root, int x, int y) {
  XImage* image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == NULL) return ~0UL;
  unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return pixel;
}

// The 24-bit colour of a pixel of the default visual.
static unsigned long rgb_of(Visual* visual, unsigned long pixel) {
  unsigned long rgb = 0;
  unsigned long masks[3] = {visual->red_mask, visual->green_mask, visual->blue_mask};
  for (int i = 0; i < 3; ++i) {
    unsigned long mask = masks[i];
    if (mask == 0) continue;
    int shift = __builtin_ctzl(mask);
    unsigned long value = (pixel & mask) >> shift;
    unsigned long top = mask >> shift;
    rgb = (rgb << 8) | (value * 255 / top);
  }
  return rgb;
}

static void end_group(pid_t child) {
  kill(-child, SIGTERM);
  for (int i = 0; i < 500; ++i) {
    if (waitpid(child, NULL, WNOHANG) == child) break;
    if (i == 499) {
      kill(-child, SIGKILL);
      waitpid(child, NULL, 0);
    }
    usleep(10000);
  }
  // Helper processes of the group may outlive their parent by a moment.
  usleep(100000);
  kill(-child, SIGKILL);
}

int main(int argc, char** argv) {
  if (argc < 6) {
    fprintf(stderr, "usage: %s TIMEOUT_S RRGGBB X,Y [X,Y...] -- PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  double timeout = atof(argv[1]);
  unsigned long want = strtoul(argv[2], NULL, 16);
  int xs[MAX_POINTS], ys[MAX_POINTS], points = 0, arg = 3;
  for (; arg < argc && strcmp(argv[arg], "--") != 0; ++arg) {
    if (points == MAX_POINTS || sscanf(argv[arg], "%d,%d", &xs[points], &ys[points]) != 2) {
      fprintf(stderr, "bad point %s\n", argv[arg]);
      return 2;
    }
    ++points;
  }
  if (points == 0 || arg + 1 >= argc) {
    fprintf(stderr, "no points or no program\n");
    return 2;
  }
  char** program = argv + arg + 1;

  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "cannot open display %s\n", getenv("DISPLAY") ? getenv("DISPLAY") : "");
    return 2;
  }
  Window root = DefaultRootWindow(display);
  Visual* visual = DefaultVisual(display, DefaultScreen(display));
  unsigned long before = pixel_at(display, root, xs[0], ys[0]);
  if (rgb_of(visual, before) == want) {
    // A window left over from an earlier run would end the watch before the program drew anything.
    fprintf(stderr, "the screen shows %06lx at %d,%d before the start\n", want, xs[0], ys[0]);
    XCloseDisplay(display);
    return 2;
  }

  double start = now();
  pid_t child = fork();
  if (child < 0) {
    perror("fork");
    return 2;
  }
  if (child == 0) {
    setpgid(0, 0);
    dup2(2, 1);
    execvp(program[0], program);
    fprintf(stderr, "cannot start %s: %s\n", program[0], strerror(errno));
    _exit(127);
  }
  setpgid(child, child);

  double shown = -1, painted = -1;
  while (now() - start < timeout) {
    int matching = 0;
    for (int i = 0; i < points; ++i) {
      unsigned long pixel = pixel_at(display, root, xs[i], ys[i]);
      if (i == 0 && shown < 0 && pixel != before) shown = now() - start;
      if (rgb_of(visual, pixel) != want) break;
      ++matching;
    }
    if (matching == points) {
      painted = now() - start;
      break;
    }
    if (waitpid(child, NULL, WNOHANG) == child) {
      fprintf(stderr, "%s ended before it painted\n", program[0]);
      XCloseDisplay(display);
      return 1;
    }
    usleep(2000);
  }
  end_group(child);
  XCloseDisplay(display);
  if (painted < 0) {
    fprintf(stderr, "no paint within %.0f s\n", timeout);
    return 1;
  }
  printf("shown %.3f painted %.3f\n", shown, painted);
  return 0;
}
