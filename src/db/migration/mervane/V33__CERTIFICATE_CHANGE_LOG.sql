-- Schema version 33: every change of a certificate row leaves the row's id in R_CERTIFICATE_CHANGE,
-- numbered in commit order, whoever writes it. The copy of the certificate table that the table's
-- counts read in memory catches up by reading only the rows changed since it was last brought up
-- to date. The log keeps the latest 100,000 changes; a copy that is further behind reads the whole
-- table again. A later script that rebuilds R_CERTIFICATE must create these triggers again.

CREATE TABLE R_CERTIFICATE_CHANGE (
    F_SEQ INTEGER PRIMARY KEY,
    F_ROW_ID INTEGER NOT NULL
);

CREATE TRIGGER R_CERTIFICATE_CHANGE_INSERT AFTER INSERT ON R_CERTIFICATE
BEGIN
    INSERT INTO R_CERTIFICATE_CHANGE (F_ROW_ID) VALUES (NEW.rowid);
    DELETE FROM R_CERTIFICATE_CHANGE WHERE F_SEQ <= (SELECT max(F_SEQ) FROM R_CERTIFICATE_CHANGE) - 100000;
END;

CREATE TRIGGER R_CERTIFICATE_CHANGE_UPDATE AFTER UPDATE ON R_CERTIFICATE
BEGIN
    INSERT INTO R_CERTIFICATE_CHANGE (F_ROW_ID) VALUES (NEW.rowid);
    INSERT INTO R_CERTIFICATE_CHANGE (F_ROW_ID) SELECT OLD.rowid WHERE OLD.rowid <> NEW.rowid;
    DELETE FROM R_CERTIFICATE_CHANGE WHERE F_SEQ <= (SELECT max(F_SEQ) FROM R_CERTIFICATE_CHANGE) - 100000;
END;

CREATE TRIGGER R_CERTIFICATE_CHANGE_DELETE AFTER DELETE ON R_CERTIFICATE
BEGIN
    INSERT INTO R_CERTIFICATE_CHANGE (F_ROW_ID) VALUES (OLD.rowid);
    DELETE FROM R_CERTIFICATE_CHANGE WHERE F_SEQ <= (SELECT max(F_SEQ) FROM R_CERTIFICATE_CHANGE) - 100000;
END;
