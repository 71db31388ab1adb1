-- The module and server registry, as this program creates it on a fresh installation.
-- The database is shared with other tools: every tool sees all servers and keeps its own
-- modules under its own module type, so nothing here may assume that only our rows exist.
--
-- Statements are separated by a semicolon at the end of a line; the program runs them one
-- by one inside a single transaction.

PRAGMA user_version = 1;

CREATE TABLE MODULE_TYPE (
  UID  VARCHAR(10) NOT NULL PRIMARY KEY,
  NAME VARCHAR(50)
);

CREATE TABLE SERVER_TYPE (
  UID  VARCHAR(10) NOT NULL PRIMARY KEY,
  NAME VARCHAR(50)
);

-- UID_SERVER_CONFIG names a row of the configuration table that belongs to the server's type,
-- so it cannot be a foreign key to one table.
CREATE TABLE SERVER (
  UID               VARCHAR(10) NOT NULL PRIMARY KEY,
  NAME              VARCHAR(50),
  UID_SERVER_TYPE   VARCHAR(10) NOT NULL REFERENCES SERVER_TYPE (UID),
  BUILT_IN          INTEGER NOT NULL DEFAULT 0,
  UID_SERVER_CONFIG VARCHAR(10),
  COMMENT           VARCHAR(255)
);

-- A server with rows here is offered only to the module types listed.
CREATE TABLE SERVER_LIMITATION (
  UID_SERVER      VARCHAR(10) NOT NULL REFERENCES SERVER (UID) ON DELETE CASCADE,
  UID_MODULE_TYPE VARCHAR(10) NOT NULL REFERENCES MODULE_TYPE (UID),
  PRIMARY KEY (UID_SERVER, UID_MODULE_TYPE)
);

CREATE TABLE SERVER_CONFIG_CLOUD (
  UID     VARCHAR(10) NOT NULL PRIMARY KEY,
  ADDRESS VARCHAR(60),
  PORT    INTEGER
);

-- PROTOCOL: 0 Kestrel, 1 QIV. PASSWORD is the QIV server password.
CREATE TABLE SERVER_CONFIG_KESTREL (
  UID      VARCHAR(10) NOT NULL PRIMARY KEY,
  PROTOCOL INTEGER NOT NULL DEFAULT 0,
  ADDRESS  VARCHAR(50),
  PORT     INTEGER,
  PASSWORD VARCHAR(50)
);

-- A module keeps its server: a server still used by any tool's module cannot be deleted.
-- PASSWORD holds the administrator password only in its encrypted form.
CREATE TABLE MODULE (
  UID             VARCHAR(10) NOT NULL PRIMARY KEY,
  NAME            VARCHAR(50),
  COMMENT         VARCHAR(255),
  UID_MODULE_TYPE VARCHAR(10) NOT NULL REFERENCES MODULE_TYPE (UID),
  UID_SERVER      VARCHAR(10) NOT NULL REFERENCES SERVER (UID),
  IDENTIFIER      VARCHAR(50),
  USER_NAME       VARCHAR(50),
  PASSWORD        VARCHAR(50),
  ICCID           VARCHAR(20),
  PHONE_NUMER     VARCHAR(30)
);

CREATE INDEX MODULE_BY_SERVER ON MODULE (UID_SERVER);
CREATE INDEX SERVER_CONFIG_CLOUD_BY_ADDRESS ON SERVER_CONFIG_CLOUD (ADDRESS, PORT);
CREATE INDEX SERVER_CONFIG_KESTREL_BY_ADDRESS ON SERVER_CONFIG_KESTREL (ADDRESS, PORT);

INSERT INTO MODULE_TYPE (UID, NAME) VALUES ('51F6B33AA3', 'novaSET PRO');

INSERT INTO SERVER_TYPE (UID, NAME) VALUES ('FCBEFB21ED', 'Cloud relay service');
INSERT INTO SERVER_TYPE (UID, NAME) VALUES ('45B0413608', 'Alarm receiving server');
