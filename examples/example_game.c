/*
 * An extension's life with the VESK game client library, in C:
 * connect, declare the players and the radios, send positions at 20 Hz,
 * key the radio, and print what the plugin answers and pushes.
 *
 *   vesk_example_game [--] [SECONDS]   (default 10)
 *
 * Start the voice client (or vesk_hostsim --serve 30) first.
 */
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vesk/gameclient.h>

#ifdef _WIN32
#include <windows.h>
static void sleep_ms(int ms) { Sleep((DWORD)ms); }
#else
#include <time.h>
static void sleep_ms(int ms) {
  struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&pause, NULL);
}
#endif

#define PLAYER_COUNT 2
#define TICK_MS 50 /* 20 Hz */

static const char* const players[PLAYER_COUNT] = {"2", "3"};
/* A restored link reaches a plugin that knows nothing of the game. */
static atomic_int declare_again;

/* Runs on the library's thread. */
static void on_event(const vesk_gc_event* event, void* user) {
  (void)user;
  if (event->type == VESK_GC_EVENT_CONNECTED) {
    printf("link restored\n");
    atomic_store(&declare_again, 1);
  } else if (event->type == VESK_GC_EVENT_DISCONNECTED) {
    printf("link lost, reconnecting\n");
  } else {
    printf("< %s", event->text.name);
    for (size_t i = 0; i < event->text.field_count; ++i) printf(" [%s]", event->text.fields[i]);
    printf("\n");
  }
  fflush(stdout);
}

static void report(const char* what, int code) {
  if (code != VESK_GC_OK) fprintf(stderr, "%s: %s\n", what, vesk_gc_strerror(code));
}

/* The radio: frequency, code, identifier, volume. */
static const char* const radio[4] = {"3000", "1", "radio_1", "1.000000"};

static void declare(vesk_gc_client* client) {
  const char* const frequencies[] = {radio[0]};
  const char* const alive[] = {"1"};
  report("setPlayerList", vesk_gc_send(client, "setPlayerList", players, PLAYER_COUNT));
  report("setCurrentRadioList", vesk_gc_send(client, "setCurrentRadioList", radio, 4));
  report("setCurrentFrequencies", vesk_gc_send(client, "setCurrentFrequencies", frequencies, 1));
  report("aliveStatus", vesk_gc_send(client, "aliveStatus", alive, 1));
  report("getClientID", vesk_gc_send(client, "getClientID", NULL, 0));
  report("getPluginVersion", vesk_gc_send(client, "getPluginVersion", NULL, 0));
}

/* One direct-speech entry per player: id, kind 0, position, volume, hold 0. */
static void send_positions(vesk_gc_client* client, int tick) {
  char texts[PLAYER_COUNT][7][32];
  const char* parameters[PLAYER_COUNT * 7];
  for (int p = 0; p < PLAYER_COUNT; ++p) {
    snprintf(texts[p][0], 32, "%s", players[p]);
    snprintf(texts[p][1], 32, "0");
    snprintf(texts[p][2], 32, "%f", 10.0 * (p + 1) + tick * 0.05);
    snprintf(texts[p][3], 32, "%f", 20.0);
    snprintf(texts[p][4], 32, "%f", 1.5);
    snprintf(texts[p][5], 32, "%f", 0.8);
    snprintf(texts[p][6], 32, "0");
    for (int i = 0; i < 7; ++i) parameters[p * 7 + i] = texts[p][i];
  }
  report("update3DPositions", vesk_gc_send(client, "update3DPositions", parameters, PLAYER_COUNT * 7));
}

#define SYNOPSIS "[--] [SECONDS]"

/* As every VESK tool answers its command line: --help on standard output
   with 0; a wrong argument in one line on standard error with 2. */
static void usage_error(const char* problem, const char* argument) {
  fprintf(stderr, "vesk_example_game: %s%s (usage: vesk_example_game " SYNOPSIS ")\n", problem, argument);
  exit(2);
}

static int read_seconds(int argc, char** argv) {
  const char* operand = NULL;
  int options = 1;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (options && strcmp(argument, "--") == 0) {
      options = 0;
    } else if (options && (strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0)) {
      printf("usage: vesk_example_game " SYNOPSIS "\n"
             "Connects to the plugin's game link (start the voice client, or vesk_hostsim --serve 30,\n"
             "first), declares the players and a radio, sends positions at 20 Hz for SECONDS\n"
             "(default 10), keys the radio after one second and prints what the plugin sends.\n"
             "Exits 0 when done, 1 when it cannot connect, 2 on bad usage.\n");
      exit(0);
    } else if (options && argument[0] == '-' && argument[1] != '\0') {
      usage_error("unknown option ", argument);
    } else if (operand) {
      usage_error("takes at most one SECONDS", "");
    } else {
      operand = argument;
    }
  }
  if (!operand) return 10;
  char* end = NULL;
  long seconds = strtol(operand, &end, 10);
  if (*operand == '\0' || *end != '\0' || seconds < 1 || seconds > 86400) {
    char problem[64];
    snprintf(problem, sizeof problem, "SECONDS must be a whole number from 1 to 86400, not \"%.20s\"", operand);
    usage_error(problem, "");
  }
  return (int)seconds;
}

int main(int argc, char** argv) {
  int seconds = read_seconds(argc, argv);

  vesk_gc_options options;
  vesk_gc_options_init(&options);
  options.callback = on_event;
  vesk_gc_client* client = NULL;
  int code = vesk_gc_create(&client, &options);
  if (code != VESK_GC_OK) {
    fprintf(stderr, "vesk_gc_create: %s\n", vesk_gc_strerror(code));
    return 1;
  }
  code = vesk_gc_connect(client, 10000);
  if (code != VESK_GC_OK) {
    fprintf(stderr, "%s: %s\n", vesk_gc_address(client), vesk_gc_strerror(code));
    vesk_gc_close(client);
    return 1;
  }
  printf("connected to %s (library %s)\n", vesk_gc_address(client), VESK_GC_VERSION);
  declare(client);

  for (int tick = 0; tick < seconds * 1000 / TICK_MS; ++tick) {
    if (atomic_exchange(&declare_again, 0)) declare(client);
    send_positions(client, tick);
    if (tick == 1000 / TICK_MS) {
      /* Key the radio: the local user now transmits on it. */
      printf("keying the radio on %s\n", radio[0]);
      report("radioUpdate", vesk_gc_send(client, "radioUpdate", radio, 4));
    }
    sleep_ms(TICK_MS);
  }

  vesk_gc_close(client);
  return 0;
}
